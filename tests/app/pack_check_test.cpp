// korvanex-pack build with the real installer: the script is checked by "korvanex --check"
// in a child process and a script with problems is refused; a UTF-8 script is converted to
// CP437, so its accented letters show right in a run of the package.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pack/commands.h"
#include "pack/package_reader.h"
#include "pack/script_preparation.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

struct Built {
    int status = 0;
    std::string out;
    std::string err;
};

// Builds a package of the script (no members) with the given installer and options.
Built Build(const fs::path& dir, const std::string& script, const fs::path& installer,
            std::vector<std::string> options = {}) {
    e2e::WriteFile(dir / "SETUP.INF", script);
    e2e::WriteFile(dir / "p.toml",
                   "[product]\nname = \"P\"\nversion = \"1\"\nscript = \"SETUP.INF\"\n");
    std::vector<std::string> args = {"build",       (dir / "p.toml").string(),
                                     "-o",          (dir / "P.EXE").string(),
                                     "--installer", installer.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::ostringstream out, err;
    pack::PackContext context;
    context.self = dir / "korvanex-pack";
    Built built;
    built.status = pack::RunPack(args, context, out, err);
    built.out = out.str();
    built.err = err.str();
    return built;
}

const fs::path kInstaller = KORVANEX_INSTALLER;

TEST(PackCheck, AScriptWithProblemsIsRefusedUnlessNoCheck) {
    e2e::TempDir dir;
    const std::string script = "BEEP\nPOPPUP hello\nIF QUESIZE>100\nENDIF\n";
    const Built refused = Build(dir.path, script, kInstaller);
    EXPECT_EQ(refused.status, pack::kExitUsage);
    const std::string name = (dir.path / "SETUP.INF").string();
    EXPECT_EQ(refused.err, name + ":2: unknown statement POPPUP (did you mean POPUP?)\n" + name +
                               ":3: QUESIZE>100: a comparison needs blanks around its operator\n"
                               "korvanex-pack: the script " +
                               name +
                               " has the problems above; correct them, or build with --no-check "
                               "to pack it as it is\n");
    EXPECT_FALSE(fs::exists(dir.path / "P.EXE"));

    const Built forced = Build(dir.path, script, kInstaller, {"--no-check"});
    EXPECT_EQ(forced.status, pack::kExitOk) << forced.err;
    EXPECT_TRUE(fs::exists(dir.path / "P.EXE"));

    // korvanex --check reads the script inside the package the same way.
    std::string report, error;
    const fs::path package = dir.path / "P.EXE";
    EXPECT_EQ(pack::CheckWithInstaller(kInstaller, package, "P.EXE", report, error),
              pack::CheckOutcome::kProblems)
        << error;
    EXPECT_EQ(report,
              "P.EXE:2: unknown statement POPPUP (did you mean POPUP?)\n"
              "P.EXE:3: QUESIZE>100: a comparison needs blanks around its operator\n");
}

TEST(PackCheck, ACleanScriptIsBuiltAndAnInstallerThatCannotRunIsNamed) {
    e2e::TempDir dir;
    const Built clean = Build(dir.path, "BEEP\n.LHello\n", kInstaller);
    EXPECT_EQ(clean.status, pack::kExitOk) << clean.err;

    // A file that is no program: the check cannot run, and the build says so.
    e2e::WriteFile(dir.path / "stub", "MZ not a program");
    const Built stub = Build(dir.path, "BEEP\n", dir.path / "stub");
    EXPECT_EQ(stub.status, pack::kExitUsage);
    EXPECT_NE(stub.err.find("cannot run the installer " + (dir.path / "stub").string() +
                            " to check the script"),
              std::string::npos)
        << stub.err;
    EXPECT_NE(stub.err.find("--no-check"), std::string::npos) << stub.err;
}

// A small stand-in installer (as diskette images need) cannot check the script itself; the
// korvanex beside korvanex-pack does, so a broken script is still refused and a clean one
// is packed onto the stand-in.
TEST(PackCheck, AStandInInstallerLeavesTheCheckToTheKorvanexBesideThePackTool) {
    e2e::TempDir dir;
    fs::copy_file(kInstaller, dir.path / "korvanex");
    e2e::WriteFile(dir.path / "stub", "MZ not a program");
    const Built refused = Build(dir.path, "POPPUP hello\n", dir.path / "stub");
    EXPECT_EQ(refused.status, pack::kExitUsage);
    EXPECT_NE(refused.err.find(":1: unknown statement POPPUP (did you mean POPUP?)"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir.path / "P.EXE"));

    const Built clean = Build(dir.path, "BEEP\n", dir.path / "stub");
    EXPECT_EQ(clean.status, pack::kExitOk) << clean.err;
    EXPECT_EQ(e2e::ReadFile(dir.path / "P.EXE").rfind("MZ not a program", 0), 0u);
}

TEST(PackCheck, AUtf8ScriptShowsItsAccentedLettersInTheRun) {
    e2e::TempDir dir;
    const Built built = Build(dir.path, ".LCafé crème à la carte\n", kInstaller);
    ASSERT_EQ(built.status, pack::kExitOk) << built.err;
    std::string error;
    const auto lines = pack::ReadPackageScript(dir.path / "P.EXE", error);
    ASSERT_TRUE(lines) << error;
    ASSERT_FALSE(lines->empty());
    EXPECT_EQ((*lines)[0], ".LCaf\x82 cr\x8Ame \x85 la carte");

    e2e::RunSetup setup = e2e::PrepareRun(dir.path / "run");
    fs::copy_file(dir.path / "P.EXE", setup.installer, fs::copy_options::overwrite_existing);
    const e2e::RunOutcome run = e2e::RunHeadless(setup);
    ASSERT_NE(run.Last(), nullptr) << run.err;
    EXPECT_TRUE(run.ScreenHas(*run.Last(), "Café crème à la carte")) << run.screen_log;
}

TEST(PackCheck, AUtf8CharacterWithoutACp437FormIsNamedByLineAndColumn) {
    e2e::TempDir dir;
    const Built built = Build(dir.path, "BEEP\n.Lgo → on\n", kInstaller);
    EXPECT_EQ(built.status, pack::kExitUsage);
    EXPECT_NE(built.err.find("SETUP.INF:2:6: the character U+2192 (→) has no CP437 form"),
              std::string::npos)
        << built.err;
    // Packed byte for byte on request.
    EXPECT_EQ(
        Build(dir.path, "BEEP\n.Lgo → on\n", kInstaller, {"--script-encoding", "cp437"}).status,
        pack::kExitOk);
}

}  // namespace
}  // namespace kvx
