// Whole runs of korvanex through its entry point with the machine given by --drive or
// --dosbox-conf and the file to run named by --run or found on A:. A probe script reports
// what the machine's drives are, so that a configuration or drive options can be compared
// with the equivalent profile; packages are built with korvanex-pack in the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "app/korvanex_main.h"
#include "library/codec/package_layout.h"
#include "pack/commands.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx::app {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = 0;
    std::string out, err;
};

// The drive tests of the probe, each with the letter it adds to the drive's word.
struct ProbeTest {
    const char* condition;
    char tag;
};
constexpr ProbeTest kProbeTests[] = {
    {"DRIVEISPRESENT", 'p'},   {"DRIVEISREMOVEABLE", 'r'},     {"DRIVEISREMOTE", 'n'},
    {"DRIVEISRAM", 'm'},       {"MEDIAISWRITEPROTECTED", 'w'}, {"FILEEXISTS", 'f'},
    {"FREESPACEONDRIVE", 's'},
};
constexpr const char* kProbeDrives = "ABCDE";
// -freesize 20 gives 20 MiB: between these two.
constexpr const char* kFreeAbove = "20000000";
constexpr const char* kFreeBelow = "21000000";

// A script whose exit message names, for each drive, the tests it passes:
// "A=_prf B=_ C=_ps D=_pnwf E=_" (present, removable, remote, ram, write-protected, MARK.TXT in
// its root, C: only: 20 MiB free), then [COMMANDLINE0] and [InstallFromDrive].
std::string ProbeScript() {
    std::string s;
    int variable = 1;
    for (const char* d = kProbeDrives; *d != '\0'; ++d, ++variable) {
        const std::string v = "[STRING" + std::to_string(variable) + "]";
        s += v + " := _\n";
        for (const ProbeTest& t : kProbeTests) {
            const std::string drive(1, *d);
            // The free space of an absent drive is a question to the user.
            if (t.tag == 's' && *d != 'C') continue;
            const std::string subject = t.tag == 'f'   ? drive + ":\\MARK.TXT"
                                        : t.tag == 's' ? drive + " > " + kFreeAbove
                                                       : drive;
            s += std::string("IF ") + t.condition + " " + subject + "\n";
            if (t.tag == 's')
                s += std::string("IF FREESPACEONDRIVE ") + drive + " < " + kFreeBelow + "\n";
            s += "[STRING9] := " + v + t.tag + "\n" + v + " := [STRING9]\nENDIF\n";
            if (t.tag == 's') s += "ENDIF\n";
        }
    }
    s += "SETEXITMESSAGETO A=[STRING1] B=[STRING2] C=[STRING3] D=[STRING4] E=[STRING5] "
         "0=[COMMANDLINE0] F=[InstallFromDrive]\n";
    return s;
}

// An installer file with the blank trailer: a program that reads the .INF beside it.
std::string BlankInstaller() {
    std::vector<uint8_t> installer = e2e::InstallerStub();
    const auto blank = codec::BlankTrailer().store();
    installer.insert(installer.end(), blank.begin(), blank.end());
    return std::string(installer.begin(), installer.end());
}

class RunOptions : public ::testing::Test {
  protected:
    fs::path Path(const std::string& rel) const { return dir_.path / rel; }
    std::string P(const std::string& rel) const { return Path(rel).string(); }
    void Write(const std::string& rel, const std::string& text) const {
        e2e::WriteFile(Path(rel), text);
    }
    void Folder(const std::string& rel) const { fs::create_directories(Path(rel)); }

    // korvanex headless with these options, through its entry point.
    Ran Korvanex(std::vector<std::string> args, const std::string& keys = "") const {
        e2e::WriteFile(Path("keys"), keys);
        args.insert(args.begin(), {"--headless", "--keys", P("keys")});
        std::ostringstream out, err;
        Ran ran;
        ran.status = RunKorvanex(args, out, err);
        ran.out = out.str();
        ran.err = err.str();
        return ran;
    }

    // A package built by korvanex-pack from an installer with the blank trailer: the
    // script and the members (name, text), written to rel.
    void Package(const std::string& rel, const std::string& script,
                 const std::vector<std::pair<std::string, std::string>>& members) const {
        const fs::path work = Path("pack-" + fs::path(rel).filename().string());
        std::string manifest =
            "[product]\nname = \"Run Test\"\nversion = \"1.0\"\n"
            "script = \"SCRIPT.INF\"\n\n";
        e2e::WriteFile(work / "SCRIPT.INF", script);
        for (const auto& [name, text] : members) {
            e2e::WriteFile(work / "files" / name, text);
            manifest += "[[file]]\nsource = \"files/" + name + "\"\nname = \"" + name +
                        "\"\nmethod = \"lzw\"\n\n";
        }
        e2e::WriteFile(work / "prod.toml", manifest);
        e2e::WriteFile(work / "korvanex", BlankInstaller());
        std::ostringstream out, err;
        pack::PackContext context;
        context.self = work / "korvanex-pack";
        fs::create_directories(Path(rel).parent_path());
        const int status =
            pack::RunPack({"build", (work / "prod.toml").string(), "-o", P(rel), "--installer",
                           (work / "korvanex").string(), "--no-check"},
                          context, out, err);
        ASSERT_EQ(status, pack::kExitOk) << err.str();
    }

    e2e::TempDir dir_;
};

// The probe's machine: A: a floppy, B: absent, C: a fixed disk with 20 MiB free, D: a
// CD-ROM (a write-protected network drive), E: absent; MARK.TXT in the roots of A: and D:.
constexpr const char* kProbeAnswer = "A=_prf B=_ C=_ps D=_pnwf E=_ 0=A:\\KORVANEX.EXE F=A";

TEST_F(RunOptions, DosboxConfigurationGivesTheMachineOfItsProfile) {
    Write("conf/floppy/PROBE.INF", ProbeScript());
    Write("conf/floppy/MARK.TXT", "a\r\n");
    Write("conf/cd/MARK.TXT", "d\r\n");
    Folder("conf/drive c");
    Write("conf/dosbox.conf",
          "[sdl]\nfullscreen=true\n[autoexec]\n@echo off\nmount a floppy -t floppy\n"
          "mount c \"drive c\" -freesize 20\nmount d cd -t cdrom -label ACMECD\nC:\ninstall\n");
    Write("conf/machine.toml",
          "[drives.A]\nkind = \"floppy\"\npath = \"floppy\"\n"
          "[drives.C]\nkind = \"fixed\"\npath = \"drive c\"\nfree_bytes = 20971520\n"
          "[drives.D]\nkind = \"network\"\npath = \"cd\"\nlabel = \"ACMECD\"\n"
          "write_protected = true\n");

    // Found on A: as its one .INF file.
    const Ran conf = Korvanex({"--dosbox-conf", P("conf/dosbox.conf")});
    EXPECT_EQ(conf.status, 0) << conf.err;
    EXPECT_EQ(conf.out, std::string(kProbeAnswer) + "\n");
    const std::string at = P("conf/dosbox.conf") + ": line ";
    EXPECT_EQ(conf.err, "korvanex: " + at + "4: ignored: @echo off\nkorvanex: " + at +
                            "8: ignored: C:\nkorvanex: " + at + "9: ignored: install\n");

    const Ran profile = Korvanex({"--machine", P("conf/machine.toml"), "--run", "A:\\PROBE.INF"});
    EXPECT_EQ(profile.status, 0) << profile.err;
    EXPECT_EQ(profile.out, conf.out);
    EXPECT_EQ(profile.err, "");
}

TEST_F(RunOptions, DriveOptionsGiveTheMachineOfTheirProfile) {
    Write("a/PROBE.INF", ProbeScript());
    Write("a/MARK.TXT", "a\r\n");
    Write("d/MARK.TXT", "d\r\n");
    Folder("c");
    Folder("e");
    Write("machine.toml",
          "[environment]\nCOMSPEC = 'C:\\COMMAND.COM'\n"
          "[drives.A]\nkind = \"floppy\"\npath = \"a\"\n"
          "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n"
          "[drives.D]\nkind = \"network\"\npath = \"d\"\n"
          "[drives.E]\nkind = \"ram\"\npath = \"e\"\n");
    const std::vector<std::string> drives = {"--drive", "A=" + P("a"),
                                             "--drive", "C=" + P("c"),
                                             "--drive", "D=" + P("d") + ":network",
                                             "--drive", "E=" + P("e") + ":ram"};
    const Ran options = Korvanex(drives);
    EXPECT_EQ(options.status, 0) << options.err;
    // C: has the host's free space, so 's' depends on the host; the rest is fixed.
    EXPECT_EQ(options.out.substr(0, options.out.find(" C=")), "A=_prf B=_");
    EXPECT_NE(options.out.find(" D=_pnf E=_pm 0=A:\\KORVANEX.EXE F=A\n"), std::string::npos)
        << options.out;
    const Ran profile = Korvanex({"--machine", P("machine.toml"), "--run", "a:/probe.inf"});
    EXPECT_EQ(profile.status, 0) << profile.err;
    EXPECT_EQ(profile.out, options.out);
}

// What a shell command writes on its standard output.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

bool HaveMtools() {
    return std::system("command -v mformat mcopy >/dev/null 2>&1") == 0;
}

// A formatted image (mformat's -f size in KiB, or a hard disk of 16 MiB for 0) holding the
// host files in its root, with a volume label when one is given.
void MtoolsImage(const fs::path& image, int kb, const std::vector<fs::path>& files,
                 const std::string& label = "") {
    const std::string target = "'" + image.string() + "'";
    std::string format = kb != 0 ? "mformat -C -f " + std::to_string(kb)
                                 : std::string("mformat -C -c 1 -T 32768 -h 4 -s 32");
    if (!label.empty()) format += " -v " + label;
    ASSERT_EQ(std::system((format + " -i " + target + " ::").c_str()), 0);
    for (const fs::path& file : files) {
        ASSERT_EQ(std::system(("mcopy -m -i " + target + " '" + file.string() + "' ::").c_str()),
                  0);
    }
}

// imgmount lines: B: two diskette images, D: a hard-disk image; the same machine as a
// profile naming the images as media.
TEST_F(RunOptions, ImgmountLinesGiveTheMachineOfTheirProfile) {
    if (!HaveMtools()) GTEST_SKIP() << "mtools is missing";
    Write("conf/floppy/PROBE.INF", ProbeScript());
    Write("conf/MARK.TXT", "mark\r\n");
    Folder("conf/c");
    MtoolsImage(Path("conf/b1.img"), 720, {Path("conf/MARK.TXT")});
    MtoolsImage(Path("conf/b2.img"), 720, {});
    MtoolsImage(Path("conf/hd.img"), 0, {Path("conf/MARK.TXT")});
    Write("conf/dosbox.conf",
          "[autoexec]\nmount a floppy -t floppy\nimgmount b b1.img b2.img\n"
          "mount c c -freesize 20\nimgmount d hd.img -t hdd\n");
    Write("conf/machine.toml",
          "[drives.A]\nkind = \"floppy\"\npath = \"floppy\"\n"
          "[drives.B]\nkind = \"floppy\"\nmedia = [\"b1.img\", \"b2.img\"]\n"
          "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n"
          "free_bytes = 20971520\n"
          "[drives.D]\nkind = \"fixed\"\npath = \"hd.img\"\n");
    const Ran conf = Korvanex({"--dosbox-conf", P("conf/dosbox.conf")});
    EXPECT_EQ(conf.status, 0) << conf.err;
    EXPECT_EQ(conf.out, "A=_pr B=_prf C=_ps D=_pf E=_ 0=A:\\KORVANEX.EXE F=A\n");
    EXPECT_EQ(conf.err, "");
    const Ran profile = Korvanex({"--machine", P("conf/machine.toml"), "--run", "A:\\PROBE.INF"});
    EXPECT_EQ(profile.status, 0) << profile.err;
    EXPECT_EQ(profile.out, conf.out);
}

// --check of a diskette image checks the script of the installer package on it.
TEST_F(RunOptions, CheckReadsTheScriptOfThePackageOnADisketteImage) {
    if (!HaveMtools()) GTEST_SKIP() << "mtools is missing";
    Package("broken/INSTALL.EXE", "BEEP\nPOPPUP x\n", {{"A.TXT", "a"}});
    Package("clean/INSTALL.EXE", "BEEP\n", {{"A.TXT", "a"}});
    MtoolsImage(Path("broken.img"), 1440, {Path("broken/INSTALL.EXE")});
    MtoolsImage(Path("clean.img"), 1440, {Path("clean/INSTALL.EXE")});
    MtoolsImage(Path("empty.img"), 1440, {});
    const struct {
        const char* image;
        int status;
        std::string out;
        std::string err_part;
    } cases[] = {
        {"broken.img", 1, P("broken.img") + ":2: unknown statement POPPUP (did you mean POPUP?)\n",
         ""},
        {"clean.img", 0, "", ""},
        {"empty.img", kExitUnusableHostOptions, "", ": no package in its root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        std::ostringstream out, err;
        EXPECT_EQ(RunKorvanex({"--check", P(c.image)}, out, err), c.status) << err.str();
        EXPECT_EQ(out.str(), c.out);
        if (c.err_part.empty()) {
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_NE(err.str().find(c.err_part), std::string::npos) << err.str();
        }
    }
}

// --drive puts its drives into the machine of --machine or --dosbox-conf: C: is replaced,
// B: added, A: kept; the script copies from its own folder (the source) to C:.
TEST_F(RunOptions, DriveOptionsReplaceAndAddDrivesOfAMachine) {
    Write("a/SETUP.INF",
          "COPYFILES TO C:\\OUT\nNOTE.TXT\nENDCOPYFILES\n"
          "IF DRIVEISPRESENT B\nSETEXITMESSAGETO with B\nENDIF\n");
    Write("a/NOTE.TXT", "note\r\n");
    Folder("b");
    Write("machine.toml",
          "[drives.A]\nkind = \"floppy\"\npath = \"a\"\n"
          "[drives.C]\nkind = \"fixed\"\npath = \"old c\"\n");
    Write("dosbox.conf", "[autoexec]\nmount a a -t floppy\nmount c \"old c\"\n");
    for (const std::string machine : {"--machine", "--dosbox-conf"}) {
        SCOPED_TRACE(machine);
        fs::remove_all(Path("old c"));
        fs::remove_all(Path("new c"));
        Folder("old c");
        Folder("new c");
        const Ran r = Korvanex({machine, P(machine == "--machine" ? "machine.toml" : "dosbox.conf"),
                                "--drive", "C=" + P("new c"), "--drive", "B=" + P("b")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "with B\n");
        EXPECT_EQ(e2e::ReadFile(Path("new c/OUT/NOTE.TXT")), "note\r\n");
        EXPECT_FALSE(fs::exists(Path("old c/OUT")));
    }
}

// --run names the file on any drive and folder; its drive and folder are then the
// installer's: [COMMANDLINE0], [InstallFromDrive] and the source COPYFILES takes files from.
TEST_F(RunOptions, RunTakesTheFilesDriveAndFolderAsTheInstallers) {
    const std::string script =
        "COPYFILES TO C:\\OUT\nNOTE.TXT\nENDCOPYFILES\n"
        "SETEXITMESSAGETO 0=[COMMANDLINE0] F=[InstallFromDrive]\n";
    Write("d/SUB/DEEP/SETUP.INF", script);
    Write("d/SUB/DEEP/NOTE.TXT", "from d\r\n");
    Write("a/NOTE.TXT", "from a\r\n");
    Package("d/PKG/SETUP.EXE", script, {{"UNUSED.TXT", "x"}});
    Write("d/PKG/NOTE.TXT", "from the package's folder\r\n");
    Write("d/SUB/DEEP/OWN.EXE", BlankInstaller());
    struct Case {
        const char* run;
        const char* out;
        const char* note;
    };
    const Case cases[] = {
        {"D:\\SUB\\DEEP\\SETUP.INF", "0=D:\\SUB\\DEEP\\KORVANEX.EXE F=D", "from d\r\n"},
        {"d:/sub/deep/setup.inf", "0=D:\\SUB\\DEEP\\KORVANEX.EXE F=D", "from d\r\n"},
        {"D:\\PKG\\SETUP.EXE", "0=D:\\PKG\\SETUP.EXE F=D", "from the package's folder\r\n"},
        // An installer without a package of its own reads the script beside it.
        {"D:\\SUB\\DEEP\\OWN.EXE", "0=D:\\SUB\\DEEP\\OWN.EXE F=D", "from d\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        fs::remove_all(Path("c"));
        Folder("c");
        const Ran r = Korvanex({"--drive", "A=" + P("a"), "--drive", "C=" + P("c"), "--drive",
                                "D=" + P("d"), "--run", c.run});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.out) + "\n");
        EXPECT_EQ(e2e::ReadFile(Path("c/OUT/NOTE.TXT")), c.note);
    }
}

// The package held in a file on A: runs: its script, and its library installs.
TEST_F(RunOptions, RunOfAPackageOnAInstallsItsFiles) {
    Package("a/INSTALL.EXE",
            "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES\n"
            "SETEXITMESSAGETO installed\n",
            {{"ONE.TXT", "one one one one\r\n"}, {"TWO.TXT", std::string(5000, 'z')}});
    Folder("c");
    const Ran r =
        Korvanex({"--drive", "A=" + P("a"), "--drive", "C=" + P("c"), "--run", "A:\\INSTALL.EXE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "installed\n");
    EXPECT_EQ(e2e::ReadFile(Path("c/PROD/ONE.TXT")), "one one one one\r\n");
    EXPECT_EQ(e2e::ReadFile(Path("c/PROD/TWO.TXT")), std::string(5000, 'z'));
}

// Without --run, A:\INSTALL.EXE runs when it holds a package, else the one .INF file of A:\;
// otherwise the program says what it looked for.
TEST_F(RunOptions, WithoutRunTheFileIsFoundOnA) {
    struct Case {
        const char* name;
        bool package;      // A:\INSTALL.EXE holds a package
        bool blank;        // A:\INSTALL.EXE is an installer with the blank trailer
        const char* infs;  // .INF files in A:\, space-separated
        bool inf_in_sub;   // one more in A:\SUB, which is not looked at
        int status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"a package wins over a script", true, false, "ONE.INF", false, 0, "package\n", ""},
        {"no package: the one script", false, true, "ONE.INF", true, 0, "one\n", ""},
        {"no installer: the one script", false, false, "ONE.INF", false, 0, "one\n", ""},
        {"two scripts", false, true, "ONE.INF TWO.INF", false, 126, "",
         "korvanex: nothing to run: A:\\ holds several scripts (ONE.INF, TWO.INF); name one "
         "with --run A:\\ONE.INF\n"},
        {"nothing on A:", false, false, "", true, 126, "",
         "korvanex: nothing to run: looked for A:\\INSTALL.EXE holding a package (there is "
         "none) and for one .INF script in A:\\ (there is none); name the file with --run "
         "X:\\FILE\n"},
        {"an installer without a package", false, true, "", false, 126, "",
         "korvanex: nothing to run: looked for A:\\INSTALL.EXE holding a package (it holds "
         "none) and for one .INF script in A:\\ (there is none); name the file with --run "
         "X:\\FILE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Path("a"));
        Folder("a");
        Folder("c");
        if (c.package) Package("a/INSTALL.EXE", "SETEXITMESSAGETO package\n", {{"X.TXT", "x"}});
        if (c.blank) Write("a/INSTALL.EXE", BlankInstaller());
        std::istringstream names(c.infs);
        for (std::string name; names >> name;) {
            std::string message = name.substr(0, name.find('.'));
            for (char& ch : message) ch = static_cast<char>(std::tolower(ch));
            Write("a/" + name, "SETEXITMESSAGETO " + message + "\n");
        }
        if (c.inf_in_sub) Write("a/SUB/DEEP.INF", "SETEXITMESSAGETO deep\n");
        const Ran r = Korvanex({"--drive", "A=" + P("a"), "--drive", "C=" + P("c")});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Files --run refuses, and options that do not go together, each with its line.
TEST_F(RunOptions, UnusableRunFilesAndOptionsAreRefused) {
    Write("a/README.TXT", "no package here\r\n");
    Write("a/SETUP.INF", "SETEXITMESSAGETO never\n");
    Write("a/SUB/X.TXT", "x");
    Write("dosbox.conf", "[autoexec]\nmount c c\nmount x nowhere\n");
    Write("machine.toml", "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n");
    Folder("c");
    const std::vector<std::string> machine = {"--drive", "A=" + P("a"), "--drive", "C=" + P("c")};
    struct Case {
        std::vector<std::string> args;
        bool with_machine;
        std::string err;
    };
    const Case cases[] = {
        {{"--run", "A:\\README.TXT"},
         true,
         "korvanex: cannot run A:\\README.TXT: it holds no installer package (no package "
         "trailer at its end)\n"},
        {{"--run", "A:\\MISSING.EXE"},
         true,
         "korvanex: cannot run A:\\MISSING.EXE: there is no such file\n"},
        {{"--run", "A:\\MISSING.INF"},
         true,
         "korvanex: cannot run A:\\MISSING.INF: there is no such file\n"},
        {{"--run", "A:\\NONE\\SETUP.EXE"},
         true,
         "korvanex: cannot run A:\\NONE\\SETUP.EXE: there is no such folder\n"},
        {{"--run", "Q:\\SETUP.EXE"},
         true,
         "korvanex: cannot run Q:\\SETUP.EXE: the machine has no such drive\n"},
        {{"--run", "A:\\SUB"}, true, "korvanex: cannot run A:\\SUB: access denied\n"},
        {{"--run", "SETUP.INF"},
         true,
         "korvanex: --run takes a DOS path with its drive, such as A:\\INSTALL.EXE, not "
         "SETUP.INF\nTry 'korvanex --help'.\n"},
        {{"--run", "A:\\TOO-LONG-NAME.INF"},
         true,
         "korvanex: --run takes a DOS path with its drive, such as A:\\INSTALL.EXE, not "
         "A:\\TOO-LONG-NAME.INF\nTry 'korvanex --help'.\n"},
        {{"--run", "A:\\SETUP.INF"},
         false,
         "korvanex: --run needs a machine: give --drive, --dosbox-conf or --machine\n"
         "Try 'korvanex --help'.\n"},
        {{"--run", "A:\\SETUP.INF", "OTHER.INF"},
         true,
         "korvanex: --run A:\\SETUP.INF and the DOS argument OTHER.INF both name a script\n"
         "Try 'korvanex --help'.\n"},
        {{"--run", "A:\\SETUP.INF", "--run", "A:\\SETUP.INF"},
         true,
         "korvanex: option --run given twice\nTry 'korvanex --help'.\n"},
        {{"--dosbox-conf", P("dosbox.conf"), "--machine", P("machine.toml")},
         false,
         "korvanex: --dosbox-conf and --machine both describe the machine; give one\n"
         "Try 'korvanex --help'.\n"},
        {{"--dosbox-conf", P("dosbox.conf")},
         false,
         "korvanex: " + P("dosbox.conf") + ": line 3: no folder or image \"" + P("nowhere") +
             "\"\n"},
        {{"--drive", "C=" + P("c") + "," + P("c")},
         false,
         "korvanex: --drive C=" + P("c") + "," + P("c") +
             ": only floppy, removable and bernoulli drives hold several media\n"},
        {{"--dosbox-conf", P("c")},
         false,
         "korvanex: --dosbox-conf " + P("c") +
             " is not a regular file\n"
             "Try 'korvanex --help'.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.with_machine ? machine : std::vector<std::string>{};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const Ran r = Korvanex(args);
        EXPECT_EQ(r.status, kExitUnusableHostOptions);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.err.find("never"), std::string::npos);
    }
}

// A damaged image is named with the option or the configuration line that gave it, and
// with the profile key when a profile's table gave it.
TEST_F(RunOptions, ADamagedImageIsNamedWhereItWasGiven) {
    Write("bad.img", std::string(2048, '\0'));
    Folder("c");
    Write("dosbox.conf", "[autoexec]\nmount c c\nimgmount a bad.img\n");
    Write("machine.toml", "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n");
    Write("bad.toml", "[drives.A]\nkind = \"floppy\"\npath = \"bad.img\"\n");
    const std::string bad = fs::canonical(Path("bad.img")).string();
    const std::string fault = ": boot sector: bytes per sector 0";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--drive", "A=" + P("bad.img"), "--drive", "C=" + P("c")},
         "korvanex: --drive A=" + P("bad.img") + ": " + bad + fault},
        {{"--dosbox-conf", P("dosbox.conf")},
         "korvanex: " + P("dosbox.conf") + ": line 3: " + bad + fault},
        {{"--machine", P("machine.toml"), "--drive", "A=" + P("bad.img")},
         "korvanex: --drive A=" + P("bad.img") + ": " + bad + fault},
        {{"--machine", P("bad.toml"), "--run", "A:\\INSTALL.EXE"},
         "korvanex: " + P("bad.toml") + ": drives.A.path: " + P("bad.img") + fault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Ran r = Korvanex(c.args);
        EXPECT_EQ(r.status, kExitUnusableHostOptions);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    }
}

// Looking for the file to run is set-up: a profile's injected fault is left for the run,
// whose loader meets it.
TEST_F(RunOptions, FaultsOfTheProfileAreLeftForTheRun) {
    Package("a/SETUP.EXE", "SETEXITMESSAGETO never\n", {{"X.TXT", "x"}});
    Folder("c");
    Write("machine.toml",
          "[drives.A]\nkind = \"floppy\"\npath = \"a\"\n[drives.C]\nkind = \"fixed\"\n"
          "path = \"c\"\n[[faults]]\ndrive = \"A\"\nop = \"open\"\ndos_error = 5\ntimes = 1\n");
    const Ran r = Korvanex(
        {"--machine", P("machine.toml"), "--run", "A:\\SETUP.EXE", "--screen-log", P("log")},
        "<Enter>");
    EXPECT_NE(r.status, kExitUnusableHostOptions);
    EXPECT_EQ(r.err, "korvanex: the run ended with a script error: unable to open installer\n");
    EXPECT_NE(e2e::ReadFile(Path("log")).find("unable to open installer."), std::string::npos);
}

// A machine or run file that cannot be used ends the run as a bad profile does: exit
// status 126, and the same --report.
TEST_F(RunOptions, AnUnusableMachineIsReportedAsABadProfileIs) {
    Write("bad.toml", "[drives.C]\nkind = \"fixed\"\npath = \"nowhere\"\n");
    Write("dosbox.conf", "[autoexec]\nmount c nowhere\n");
    Write("a/README.TXT", "text\r\n");
    const std::vector<std::vector<std::string>> ways = {
        {"--machine", P("bad.toml")},
        {"--dosbox-conf", P("dosbox.conf")},
        {"--drive", "C=" + P("nowhere")},
        {"--drive", "A=" + P("a"), "--drive", "C=" + P("a"), "--run", "A:\\README.TXT"},
        {"--drive", "A=" + P("a"), "--drive", "C=" + P("a")},
    };
    std::string first;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.back());
        std::vector<std::string> args = way;
        args.insert(args.end(), {"--report", P("report.json"), "--strict"});
        fs::remove(Path("report.json"));
        const Ran r = Korvanex(args);
        EXPECT_EQ(r.status, kExitUnusableHostOptions);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
        const std::string report = e2e::ReadFile(Path("report.json"));
        EXPECT_NE(report.find("\"exit_status\": 126,"), std::string::npos) << report;
        if (first.empty()) first = report;
        EXPECT_EQ(report, first);
    }
}

// A package run from the host (the program's own file holds it) runs itself with --drive,
// its folder becoming A: as without the option unless a drive holds it; an A: of the
// options it would hide is refused.
TEST_F(RunOptions, APackageRunFromTheHostRunsItselfWithDriveOptions) {
    Package("host/SETUP.EXE",
            "[INSTALLATIONDIRECTORY] := C:\\PROD\nQUEALLFILES\nGETQUEDFILES\n"
            "SETEXITMESSAGETO 0=[COMMANDLINE0]\n",
            {{"ONE.TXT", "one\r\n"}});
    Write("a/SETUP.INF", "SETEXITMESSAGETO not this\n");
    struct Case {
        std::vector<std::string> drives;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"C=" + P("c"), "B=" + P("a")}, 0, "0=A:\\SETUP.EXE\n", ""},
        {{"C=" + P("c"), "D=" + P("host")}, 0, "0=D:\\SETUP.EXE\n", ""},
        // Its folder as A: would hide the A: given.
        {{"C=" + P("c"), "A=" + P("a")},
         kExitUnusableHostOptions,
         "",
         "korvanex: this program holds its own package, whose folder would become drive A:, "
         "and another drive A: is given; give its folder as A: or no A:, or --run a package "
         "on A:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives.back());
        fs::remove_all(Path("c"));
        Folder("c");
        std::vector<std::string> args = {"--headless"};
        for (const std::string& d : c.drives) args.insert(args.end(), {"--drive", d});
        HostOptions options = ParseHostOptions(args);
        options.installer_file = P("host/SETUP.EXE");
        std::ostringstream out, err;
        EXPECT_EQ(RunInstallation(options, out, err), c.status) << err.str();
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        EXPECT_EQ(fs::exists(Path("c/PROD/ONE.TXT")), c.status == 0);
    }
}

// Without C= the default machine's C: is used, made where KORVANEX_PREFIX says.
TEST_F(RunOptions, DriveOptionsWithoutCUseTheDefaultDriveC) {
    ::setenv("KORVANEX_PREFIX", P("prefix").c_str(), 1);
    Write("a/SETUP.INF", "COPYFILES TO C:\\OUT\nNOTE.TXT\nENDCOPYFILES\nSETEXITMESSAGETO done\n");
    Write("a/NOTE.TXT", "note\r\n");
    const Ran r = Korvanex({"--drive", "A=" + P("a")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(e2e::ReadFile(Path("prefix/drive_c/OUT/NOTE.TXT")), "note\r\n");
}

// C: given as "C=" or "C:=" replaces the default C:, whose folder is then never made.
TEST_F(RunOptions, DriveOptionsGivingCMakeNoDefaultDriveC) {
    ::setenv("KORVANEX_PREFIX", P("prefix").c_str(), 1);
    Write("a/SETUP.INF", "COPYFILES TO C:\\OUT\nNOTE.TXT\nENDCOPYFILES\nSETEXITMESSAGETO done\n");
    Write("a/NOTE.TXT", "note\r\n");
    for (const char* form : {"C=", "c=", "C:=", "c:="}) {
        fs::remove_all(Path("c"));
        Folder("c");
        const Ran r = Korvanex({"--drive", "A=" + P("a"), "--drive", form + P("c")});
        EXPECT_EQ(r.status, 0) << form << ": " << r.err;
        EXPECT_EQ(e2e::ReadFile(Path("c/OUT/NOTE.TXT")), "note\r\n") << form;
        EXPECT_FALSE(fs::exists(Path("prefix"))) << form;
    }
}

// The Diskette Demo's keys without automatic media: the welcome key, then the second
// diskette into A: and a key at its prompt.
constexpr const char* kDisketteDemoKeys = "<Enter>\n<Media A 2> <Enter>\n";

// The product of examples/diskettes, its two diskettes as folders of a profile's A: (which
// names their labels), installs onto the C: given by --drive byte for byte.
TEST_F(RunOptions, TheDisketteDemoInstallsFromItsFoldersWithRun) {
    const fs::path demo = KORVANEX_DISKETTES_DIR;
    fs::copy(demo / "set", Path("set"), fs::copy_options::recursive);
    fs::copy_file(demo / "machine.toml", Path("machine.toml"));
    Folder("drive_c");  // the profile's C:, which --drive replaces
    Folder("c");
    const Ran r = Korvanex(
        {"--machine", P("machine.toml"), "--drive", "C=" + P("c"), "--run", "A:\\INSTALL.EXE"},
        kDisketteDemoKeys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Diskette Demo: installed in C:\\DISKDEMO.\n");
    const fs::path files = fs::path(KORVANEX_DISKETTES_SOURCE) / "files";
    for (const char* name : {"README.TXT", "CONVERT.BAT", "TABLE.TXT", "LICENSE.TXT"})
        EXPECT_EQ(e2e::ReadFile(Path("c/DISKDEMO") / name), e2e::ReadFile(files / name)) << name;
    EXPECT_TRUE(fs::is_empty(Path("drive_c")));
    EXPECT_EQ(e2e::ReadFile(Path("c/DISKDEMO/HELP/HELP.TXT")), e2e::ReadFile(files / "HELP.TXT"));
    // The first part file beside the installer carries a trailer too, but is no installer.
    fs::remove_all(Path("c/DISKDEMO"));
    const Ran part = Korvanex(
        {"--machine", P("machine.toml"), "--drive", "C=" + P("c"), "--run", "A:\\DISKDEMO.001"},
        kDisketteDemoKeys);
    EXPECT_EQ(part.status, kExitUnusableHostOptions);
    EXPECT_EQ(part.err,
              "korvanex: cannot run A:\\DISKDEMO.001: it is the first library part file of a "
              "diskette set, not an installer; run the set's installer (INSTALL.EXE on its "
              "first diskette)\n");
    EXPECT_FALSE(fs::exists(Path("c/DISKDEMO")));
}

// The product of examples/diskettes built with a small installer and packed into two
// diskette images by mtools installs onto a folder C: byte for byte with the sources'
// times and the read-only licence: with --drive and --run, with --drive alone
// (INSTALL.EXE found on A:), from a DOSBox configuration's imgmount line, from the
// equivalent profile, and onto a hard-disk image that mtools reads back.
TEST_F(RunOptions, TheDisketteDemoInstallsFromTwoImages) {
    if (!HaveMtools()) GTEST_SKIP() << "mtools is missing";
    const fs::path source = KORVANEX_DISKETTES_SOURCE;
    Write("korvanex", BlankInstaller());
    std::ostringstream out, err;
    pack::PackContext context;
    context.self = Path("korvanex-pack");
    ASSERT_EQ(pack::RunPack({"build", (source / "diskettes.toml").string(), "-o", P("set"),
                             "--installer", P("korvanex"), "--no-check"},
                            context, out, err),
              pack::kExitOk)
        << err.str();
    for (const std::string disk : {"1", "2"}) {
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(Path("set/disk" + disk)))
            files.push_back(item.path());
        MtoolsImage(Path("disk" + disk + ".img"), 1440, files, "DISKDEMO" + disk);
    }
    Write("dosbox.conf", "[autoexec]\nimgmount a disk1.img disk2.img -t floppy\nmount c c\n");
    Write("machine.toml",
          "[drives.A]\nkind = \"floppy\"\nmedia = [\"disk1.img\", \"disk2.img\"]\n"
          "[drives.C]\nkind = \"fixed\"\npath = \"c\"\n");
    const std::string a = "A=" + P("disk1.img") + "," + P("disk2.img");
    struct Way {
        std::vector<std::string> args;
        bool onto_image = false;  // C: is a hard-disk image, read back with mtools
    };
    const Way ways[] = {
        {{"--drive", a, "--drive", "C=" + P("c"), "--run", "A:\\INSTALL.EXE"}},
        {{"--drive", a, "--drive", "C=" + P("c")}},
        {{"--dosbox-conf", P("dosbox.conf")}},
        {{"--machine", P("machine.toml"), "--run", "A:\\INSTALL.EXE"}},
        {{"--drive", a, "--drive", "C=" + P("hd.img")}, true},
    };
    const std::string image = "'" + P("hd.img") + "'";
    for (const Way& way : ways) {
        SCOPED_TRACE(way.args[0] + " " + way.args[1] + " " + way.args.back());
        fs::remove_all(Path("c"));
        fs::remove_all(Path("from image"));
        Folder("c");
        if (way.onto_image) MtoolsImage(Path("hd.img"), 0, {}, "HARDDISK");
        const Ran r = Korvanex(way.args, kDisketteDemoKeys);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Diskette Demo: installed in C:\\DISKDEMO.\n");
        fs::path installed = Path("c/DISKDEMO");
        bool read_only = false;
        if (way.onto_image) {
            Folder("from image");
            ASSERT_EQ(
                std::system(("mcopy -s -m -n -i " + image + " ::DISKDEMO '" + P("from image") + "'")
                                .c_str()),
                0);
            installed = Path("from image/DISKDEMO");
            // mattrib's letters come before the name.
            auto letters = [&image](const std::string& name) {
                const std::string line = Output("mattrib -i " + image + " ::DISKDEMO/" + name);
                return line.substr(0, line.find("::"));
            };
            read_only = letters("LICENSE.TXT").find('R') != std::string::npos;
            EXPECT_EQ(letters("README.TXT").find('R'), std::string::npos);
        } else {
            const fs::perms licence = fs::status(installed / "LICENSE.TXT").permissions();
            read_only = (licence & fs::perms::owner_write) == fs::perms::none;
        }
        EXPECT_TRUE(read_only);
        for (const char* name :
             {"README.TXT", "CONVERT.BAT", "TABLE.TXT", "LICENSE.TXT", "HELP/HELP.TXT"}) {
            SCOPED_TRACE(name);
            const fs::path from = source / "files" / fs::path(name).filename();
            EXPECT_EQ(e2e::ReadFile(installed / name), e2e::ReadFile(from));
            // The source's time, to the two seconds DOS keeps.
            const auto behind = fs::last_write_time(from) - fs::last_write_time(installed / name);
            EXPECT_GE(behind, std::chrono::seconds(0));
            EXPECT_LT(behind, std::chrono::seconds(2));
        }
    }
}

TEST(RunOptionsHelp, HelpShowsTheDriveFormFirst) {
    std::ostringstream out, err;
    ASSERT_EQ(RunKorvanex({"--help"}, out, err), 0);
    const std::string help = out.str();
    const size_t common = help.find("korvanex --drive A=disk1.img,disk2.img --drive C=~/dosbox/c");
    ASSERT_NE(common, std::string::npos) << help;
    for (const char* option : {"--drive X=", "--dosbox-conf FILE", "--run X:\\FILE"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_LT(common, help.find("--machine FILE"));
    EXPECT_LT(help.find("--drive X="), help.find("--headless"));
}

}  // namespace
}  // namespace kvx::app
