// Manifest errors name the file, the key and the problem; and the writer's building blocks:
// member placement over parts, method choice, installer and script preparation, and the
// blank-trailer script of the build.
#include "pack/manifest.h"

#include <cerrno>
#include <cstring>

#include "library/codec/package_layout.h"
#include "library/codec/packing.h"
#include "library/codec/window_encoder.h"
#include "pack/package_reader.h"
#include "pack/package_writer.h"
#include "tests/pack/pack_fixture.h"

namespace kvx::pack::testing {
namespace {

const std::string kProduct = "[product]\nname = \"P\"\nversion = \"1\"\n";

// One faulty manifest and its expected error. The key is compared whole, the problem as a
// substring of what follows the key, so a case need not spell out paths or line numbers.
struct ManifestCase {
    const char* what;
    std::string text;
    std::string key;
    std::string problem;  // a part of the message
};

// Each text runs twice, through ParseManifest for the structured error and through the build
// command for the exit status and the printed text. A case should hold one fault, or the reader
// may report a different one first.
TEST_F(PackTest, ManifestErrorsNameFileKeyAndProblem) {
    // Both sources must exist, or the cases on names, methods and groups would stop at "names no
    // readable file" before reaching the check they are about.
    WriteBytes(Path("a.txt"), {'a'});
    WriteBytes(Path("lower name.txt"), {'a'});
    std::string dirs;
    // D1 to D255 use up every directory number from 1 to 255, so the file that names the new
    // directory "NEW" in the "directory 256" case would need number 256.
    for (int i = 1; i <= 255; ++i) dirs += "[[directory]]\nname = \"D" + std::to_string(i) + "\"\n";
    // Tables are counted from 1 in the keys, so the second of two files is file[2]. The repeat
    // cases also pin how names are compared: "sub " repeats "SUB" and " d" repeats "D", so case
    // and blanks at either end make no difference. The length cases sit at or above their limits:
    // 81 characters against 80, 17 against 13.
    const std::vector<ManifestCase> cases = {
        {"no product", "[[file]]\nsource = \"a.txt\"\n", "product", "missing"},
        {"product name missing", "[product]\nversion = \"1\"\n", "product.name", "is missing"},
        // A required key misspelt is named with the key that is missing.
        {"product name misspelt", "[product]\nnam = \"P\"\nversion = \"1\"\n", "product.name",
         "is missing; product.nam at line 2 is not a known key (name misspelt?)"},
        {"file source misspelt", kProduct + "[[file]]\nsorce = \"a.txt\"\n", "file[1].source",
         "is missing; file[1].sorce at line "},
        {"product name empty", "[product]\nname = \" \"\nversion = \"1\"\n", "product.name",
         "must not be empty"},
        {"name too long", "[product]\nname = \"" + std::string(81, 'n') + "\"\nversion = \"1\"\n",
         "product.name", "longer than 80"},
        {"script missing", kProduct + "script = \"NONE.INF\"\n", "product.script",
         "names no readable file"},
        {"drive requirement", kProduct + "drive_requirement = 7\n", "product.drive_requirement",
         "from 1 to 3"},
        {"installation size word", kProduct + "installation_size = \"big\"\n",
         "product.installation_size", "\"auto\" or a number"},
        {"disk id check type", kProduct + "disk_id_check = 1\n", "product.disk_id_check",
         "true or false"},
        {"default directory too long", kProduct + "default_directory = \"ABCDEFGHIJKLMNOPQ\"\n",
         "product.default_directory", "longer than 13"},
        {"unknown product key", kProduct + "colour = \"red\"\n", "product.colour",
         "not a known key"},
        {"unknown table", kProduct + "[extra]\n", "extra", "not a known table"},
        {"file source missing", kProduct + "[[file]]\nname = \"A.TXT\"\n", "file[1].source",
         "is missing"},
        {"file source absent", kProduct + "[[file]]\nsource = \"gone.txt\"\n", "file[1].source",
         "names no readable file"},
        {"name not 8.3", kProduct + "[[file]]\nsource = \"a.txt\"\nname = \"TOOLONGNAME.TXT\"\n",
         "file[1].name", "longer than 12"},
        {"name lower case", kProduct + "[[file]]\nsource = \"a.txt\"\nname = \"a.txt\"\n",
         "file[1].name", "upper-case DOS 8.3"},
        {"name with path", kProduct + "[[file]]\nsource = \"a.txt\"\nname = \"..\\\\A.TXT\"\n",
         "file[1].name", "upper-case DOS 8.3"},
        {"default name not 8.3", kProduct + "[[file]]\nsource = \"lower name.txt\"\n",
         "file[1].name", "no DOS 8.3 name"},
        {"method", kProduct + "[[file]]\nsource = \"a.txt\"\nmethod = \"zip\"\n", "file[1].method",
         "auto, lzw, window or stored"},
        {"group zero", kProduct + "[[file]]\nsource = \"a.txt\"\ngroups = [0]\n", "file[1].groups",
         "from 1 to 255"},
        {"four groups", kProduct + "[[file]]\nsource = \"a.txt\"\ngroups = [1, 2, 3, 4]\n",
         "file[1].groups", "more than 3"},
        {"requires 256", kProduct + "[[file]]\nsource = \"a.txt\"\nrequires = [256]\n",
         "file[1].requires", "from 1 to 255"},
        {"handling", kProduct + "[[file]]\nsource = \"a.txt\"\nhandling = \"sometimes\"\n",
         "file[1].handling", "newer, always or never"},
        {"attribute", kProduct + "[[file]]\nsource = \"a.txt\"\nattributes = [\"shiny\"]\n",
         "file[1].attributes", "\"shiny\""},
        {"unknown file key", kProduct + "[[file]]\nsource = \"a.txt\"\ncolour = 1\n",
         "file[1].colour", "not a known key"},
        {"second file", kProduct + "[[file]]\nsource = \"a.txt\"\n[[file]]\nsource = \"a.txt\"\n",
         "file[2].name", "already a member"},
        {"directory 256", kProduct + dirs + "[[file]]\nsource = \"a.txt\"\ndirectory = \"NEW\"\n",
         "file[1].directory", "1 to 255"},
        {"empty directory", kProduct + "[[file]]\nsource = \"a.txt\"\ndirectory = \"\"\n",
         "file[1].directory", "must not be empty"},
        {"duplicate directory",
         kProduct + "[[directory]]\nname = \"SUB\"\n[[directory]]\nname = \"sub \"\n",
         "directory[2].name", "repeats"},
        {"file as plain table", kProduct + "[file]\nsource = \"a.txt\"\n", "file", "[[file]]"},
        {"media base name", kProduct + "[media]\nbase_name = \"A.B\"\ncapacity = 10\n",
         "media.base_name", "up to 8 upper-case"},
        {"media capacity", kProduct + "[media]\nbase_name = \"AB\"\ncapacity = 0\n",
         "media.capacity", "from 1"},
        {"media without disks", kProduct + "[media]\nbase_name = \"AB\"\ncapacity = 10\n",
         "media.disk", "at least one"},
        {"disk label",
         kProduct + "[media]\nbase_name = \"AB\"\ncapacity = 10\n[[media.disk]]\nname = "
                    "\"D\"\nlabel = \"TWELVECHARSX\"\n",
         "media.disk[1].label", "longer than 11"},
        {"disk names repeat",
         kProduct + "[media]\nbase_name = \"AB\"\ncapacity = 10\n[[media.disk]]\n"
                    "name = \"D\"\n[[media.disk]]\nname = \" d\"\n",
         "media.disk[2].name", "repeats"},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(Path("m.toml"), c.text);
        const ManifestResult parsed = ParseManifest(Path("m.toml"));
        // error() is read just below, so a manifest that parses must end the test here. An ASSERT
        // leaves the whole test function, and the cases after the failing one are then not run.
        ASSERT_FALSE(parsed.ok());
        const ManifestError& error = parsed.error();
        EXPECT_EQ(error.where.key, c.key);
        // This is a reference into parsed and stays valid for the rest of the iteration, which
        // compares it with the output of the tool as well.
        const std::string& text = error.message;
        // The problem follows the key.
        const size_t key_at = text.find(": " + c.key + ": ");
        ASSERT_NE(key_at, std::string::npos) << text;
        // The 4 skips the ": " before the key and the ": " after it. For the key "product", 7
        // characters long, the problem starts 11 characters after key_at. Searching in this tail
        // keeps a word in the file's path or in the key from passing for the problem.
        const std::string problem = text.substr(key_at + c.key.size() + 4);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_NE(text.find(Path("m.toml").string()), std::string::npos) << text;
        EXPECT_NE(text.find(c.key), std::string::npos) << text;
        // The command line shows the same text.
        RunResult built = RunTool({"build", Path("m.toml").string(), "-o", Path("o").string(),
                                   "--installer", Path("korvanex").string()});
        EXPECT_EQ(built.status, kExitUsage);
        // A substring search, because the tool puts its own name in front of the message and ends
        // it with a line feed.
        EXPECT_NE(built.err.find(text), std::string::npos) << built.err;
    }
    // A key far from the missing one is not taken for it.
    WriteText(Path("m.toml"), "[product]\nversion = \"1\"\ncolour = \"red\"\n");
    // The manifest has two faults, a missing name and an unknown key. The missing name must win,
    // and the message must not offer "colour" as a misspelling of it.
    const ManifestResult far = ParseManifest(Path("m.toml"));
    ASSERT_FALSE(far.ok());
    EXPECT_EQ(far.error().where.key, "product.name");
    EXPECT_EQ(far.error().message.find("colour"), std::string::npos) << far.error().message;
}

// A source or script path the system refuses is the manifest's own located error, with the
// system's reason and an over-long path shortened; nothing escapes as an exception.
TEST_F(PackTest, RefusedPathsAreLocatedManifestErrors) {
    WriteBytes(Path("a.txt"), {'a'});
    // The name of 300 characters is above the 255 that common file systems allow for one
    // component, so the system itself answers ENAMETOOLONG when the path is looked up.
    const std::string too_long = std::string(300, '[') + "/M/";  // one component over the limit
    struct Case {
        const char* what;
        std::string text;
        std::string key;
        uint32_t line;
        std::string problem;  // the whole text after the key
    };
    // A path above 60 characters is shown as its first and last 28.
    auto shorten = [](const std::string& path) {
        // A shortened path has 28 + 3 + 28 = 59 characters. One of exactly 60 is kept whole, so
        // shortening cannot make a path longer.
        return path.size() <= 60 ? path
                                 : path.substr(0, 28) + "..." + path.substr(path.size() - 28);
    };
    // The message shows the path after it is joined to the manifest's folder, not as the manifest
    // spells it, so the expected text is shortened from the joined path too.
    const std::string shown = shorten(Path(too_long).string());
    // Guards the test's own premise: if nothing had been cut, the cases below would pass without
    // showing that long paths are shortened.
    ASSERT_LT(shown.size(), Path(too_long).string().size());
    // The reason comes from strerror, so the cases do not depend on the system's wording. A path
    // that runs through a plain file is treated as an ordinary missing file and gets no system
    // reason. The NUL byte is written as the two characters \0 before the path is shortened, so
    // the cut counts both of them.
    const std::vector<Case> cases = {
        {"source component too long", kProduct + "[[file]]\nsource = \"" + too_long + "\"\n",
         "file[1].source", 5, "cannot use \"" + shown + "\": " + std::strerror(ENAMETOOLONG)},
        {"script component too long", kProduct + "script = \"" + too_long + "\"\n",
         "product.script", 4, "cannot use \"" + shown + "\": " + std::strerror(ENAMETOOLONG)},
        {"source through a file", kProduct + "[[file]]\nsource = \"a.txt/b.txt\"\n",
         "file[1].source", 5, "names no readable file: " + Path("a.txt/b.txt").string()},
        {"source with a NUL byte", kProduct + "[[file]]\nsource = \"a.txt\\u0000b\"\n",
         "file[1].source", 5,
         "cannot use \"" + shorten(Path("a.txt").string() + "\\0b") +
             "\": the path holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(Path("m.toml"), c.text);
        const ManifestResult parsed = ParseManifest(Path("m.toml"));
        ASSERT_FALSE(parsed.ok());
        const ManifestError& error = parsed.error();
        EXPECT_EQ(error.where.key, c.key);
        EXPECT_EQ(error.where.line, c.line);
        // The message is rebuilt in full as file, line, key and problem and compared for equality.
        // An extra column number or a second reason appended to it would fail here.
        const std::string text = Path("m.toml").string() + ":" + std::to_string(c.line) + ": " +
                                 c.key + ": " + c.problem;
        EXPECT_EQ(error.message, text);
        // The command line shows the same text and the usage status.
        RunResult built = RunTool({"build", Path("m.toml").string(), "-o", Path("o").string(),
                                   "--installer", Path("korvanex").string()});
        EXPECT_EQ(built.status, kExitUsage);
        // Equality on the whole of the error output also shows that nothing else is printed,
        // neither before the located message nor after it.
        EXPECT_EQ(built.err, "korvanex-pack: " + text + "\n");
    }
}

TEST_F(PackTest, TomlSyntaxErrorsNameTheLine) {
    WriteText(Path("m.toml"), kProduct + "[[file]]\nsource = \"a.txt\n");
    const ManifestResult parsed = ParseManifest(Path("m.toml"));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().where.line, 5u);
    EXPECT_EQ(parsed.error().code, ManifestCode::kSyntax);
    EXPECT_NE(parsed.error().message.find("m.toml:5: "), std::string::npos)
        << parsed.error().message;
}

// The [[file]] tables are read a batch at a time apart from the rest of the manifest; the
// split must read every manifest as one TOML tree of it does. Each text puts something
// that looks like a table header where TOML takes it for something else, or tables in an
// order the split must follow.
TEST_F(PackTest, SplitReadingAgreesWithOneTree) {
    WriteBytes(Path("a.txt"), {'a'});
    WriteBytes(Path("b.txt"), {'b'});
    struct Case {
        const char* what;
        std::string text;
        size_t files;
        std::string version;  // the product's version as read
    };
    // The version is left out so that each case can supply it, usually as the value that hides
    // something looking like a header. Without a version the manifest would be refused.
    const std::string p = "[product]\nname = \"P\"\n";
    // The two tables need different sources: a file without a name key takes its member name from
    // its source, and two members of one name are refused.
    const std::string a = "[[file]]\nsource = \"a.txt\"\n";
    const std::string b = "[[file]]\nsource = \"b.txt\"\n";
    // A wrong split shows as a wrong file count or version. In '''x'''' the last three of the four
    // closing quotes end the string and the first belongs to it, giving x'. A scanner that stopped
    // at the first three would read the fourth as a new string and swallow the headers after it.
    // In the escaped case \" does not count towards a closing run, so the string goes on over the
    // line that reads [[file]]. A line feed right after the opening quotes is dropped, as TOML
    // says.
    const std::vector<Case> cases = {
        {"header in a multi-line basic string",
         p + "version = \"\"\"\n[[file]]\nsource = \"b.txt\"\n\"\"\"\n" + a, 1,
         "[[file]]\nsource = \"b.txt\"\n"},
        {"header in a multi-line literal string", p + "version = '''\n[[file]]\n'''\n" + a, 1,
         "[[file]]\n"},
        {"closing run of quotes", p + "version = '''x''''\n" + a + b, 2, "x'"},
        {"escaped quotes", p + "version = \"\"\"a\\\"\"\"\n[[file]]\\\"\"\"\"\n" + a, 1,
         "a\"\"\"\n[[file]]\""},
        {"escaped quote in a one-line string", p + "version = \"\\\"[[file]]\"\n" + a, 1,
         "\"[[file]]"},
        {"comment", p + "version = \"1\" # [[file]]\n# [[file]]\n" + a, 1, "1"},
        {"product after the files", a + b + p + "version = \"2\"\n", 2, "2"},
        {"directories between files",
         p + "version = \"1\"\n" + a + "directory = \"Y\"\n[[directory]]\nname = \"X\"\n" + b +
             "directory = \"X\"\n",
         2, "1"},
        {"quoted and spaced file headers",
         p + "version = \"1\"\n[[\"file\"]]\nsource = \"a.txt\"\n[[ file ]]\nsource = \"b.txt\"\n",
         2, "1"},
        {"blank lines and CR LF",
         "\r\n" + p + "version = \"1\"\r\n\r\n[[file]]\r\nsource = \"a.txt\"\r\n\r\n[[file]]\r\n" +
             "source = \"b.txt\"\r\n",
         2, "1"},
        {"multi-line array",
         p + "version = \"1\"\n" + a + "groups = [\n  1, # [[file]]\n  2,\n]\n" + b, 2, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(Path("m.toml"), c.text);
        const ManifestResult split = ParseManifest(Path("m.toml"));
        const ManifestResult whole = ParseManifestInOneTree(Path("m.toml"));
        // The reference is checked first: if the single tree refuses the text, the case itself is
        // at fault, not the split.
        ASSERT_TRUE(whole.ok()) << whole.error().message;
        ASSERT_TRUE(split.ok()) << split.error().message;
        // Compares the complete manifests, directory numbers included. The two checks after it pin
        // the values, because both readers could agree on the same wrong reading.
        EXPECT_TRUE(*split == *whole);
        EXPECT_EQ(split->files.size(), c.files);
        EXPECT_EQ(split->product.version, c.version);
    }

    // What the split cannot take apart is still refused as one tree refuses it, at the same
    // line.
    struct Refused {
        const char* what;
        std::string text;
        std::string key;
        uint32_t line;
    };
    // In the first case the line [1] inside an array looks like a table header. In the last, TOML
    // attaches [file.extra] to the latest [[file]] even though a [[directory]] stands between
    // them, so the error belongs to file[1]. Its line is 8: three for the product, two for the
    // file, two for the directory, then the header.
    const std::vector<Refused> refused = {
        {"nested array at a line start", p + "version = \"1\"\n" + a + "groups = [\n[1]\n]\n",
         "file[1].groups", 7},
        {"subtable of a file", p + "version = \"1\"\n" + a + "[file.extra]\nx = 1\n",
         "file[1].extra", 6},
        {"subtable after another table",
         p + "version = \"1\"\n" + a + "[[directory]]\nname = \"D\"\n[file.extra]\nx = 1\n",
         "file[1].extra", 8},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        WriteText(Path("m.toml"), c.text);
        const ManifestResult split = ParseManifest(Path("m.toml"));
        const ManifestResult whole = ParseManifestInOneTree(Path("m.toml"));
        ASSERT_FALSE(split.ok());
        ASSERT_FALSE(whole.ok());
        // Equal messages mean equal key, line and wording, so a user cannot tell which of the two
        // ways of reading refused the manifest.
        EXPECT_EQ(split.error().message, whole.error().message);
        EXPECT_EQ(split.error().where.key, c.key);
        EXPECT_EQ(split.error().where.line, c.line);
    }
}

// Problems in later batches of [[file]] tables keep their numbers and lines in the whole
// manifest, and files of all batches share one check for duplicates.
TEST_F(PackTest, LaterFileTablesKeepTheirNumbersAndLines) {
    WriteBytes(Path("a.txt"), {'a'});
    // Enough tables for several batches, with the odd ones far from the start. All of them share
    // the source a.txt, which is allowed because members are told apart by name.
    constexpr int kFiles = 1000;
    // File n (from 1) takes lines 3n + 1 to 3n + 3, after the three lines of the product.
    auto manifest = [&](int odd, const std::string& odd_line) {
        std::string text = kProduct;
        for (int n = 1; n <= kFiles; ++n) {
            text += "[[file]]\nsource = \"a.txt\"\n";
            text += n == odd ? odd_line + "\n" : "name = \"F" + std::to_string(n) + ".DAT\"\n";
        }
        return text;
    };
    struct Case {
        int odd;
        std::string line;
        std::string key;
        ManifestCode code;
        uint32_t line_number;
    };
    const Case cases[] = {
        // A repeated member is told at its table's header, a bad value and a syntax error at
        // their own line.
        {700, "name = \"F7.DAT\"", "file[700].name", ManifestCode::kValue, 3 * 700 + 1},
        {999, "method = \"zip\"", "file[999].method", ManifestCode::kValue, 3 * 999 + 3},
        {513, "name = \"F1.DAT", "", ManifestCode::kSyntax, 3 * 513 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.odd);
        WriteText(Path("m.toml"), manifest(c.odd, c.line));
        const ManifestResult parsed = ParseManifest(Path("m.toml"));
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, c.code);
        EXPECT_EQ(parsed.error().where.key, c.key);
        EXPECT_EQ(parsed.error().where.line, c.line_number) << parsed.error().message;
        // The same text read as one tree gives the reference message, so numbers counted from the
        // start of a batch would show up as a difference.
        const ManifestResult whole = ParseManifestInOneTree(Path("m.toml"));
        ASSERT_FALSE(whole.ok());
        EXPECT_EQ(parsed.error().message, whole.error().message);
    }
    WriteText(Path("m.toml"), manifest(0, ""));
    const ManifestResult parsed = ParseManifest(Path("m.toml"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    ASSERT_EQ(parsed->files.size(), static_cast<size_t>(kFiles));
    // The last file must come last: batches have to be joined in the order of the manifest.
    EXPECT_EQ(parsed->files[kFiles - 1].name, "F1000.DAT");
    const ManifestResult whole = ParseManifestInOneTree(Path("m.toml"));
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(*parsed == *whole);
}

// Text for the catalogue is written in UTF-8, as TOML is, and packed in code page 437:
// product, version, default directory, directory names and diskette names and labels. The
// limits count the converted characters.
TEST_F(PackTest, CatalogueTextIsConvertedToTheCodePage) {
    WriteBytes(Path("a.txt"), {'a'});
    // 80 characters once converted, but 160 bytes in the manifest. A length taken from the UTF-8
    // bytes would be twice the stored one.
    std::string eighty_accented;
    for (int i = 0; i < 80; ++i) eighty_accented += "\xC3\xA9";  // é
    // Directory names are split into two literals where a hex escape is followed by a letter such
    // as e, which C++ would otherwise read as a further hex digit. The default directory is
    // written with TOML escapes, a backslash followed by U+00C7 and then A, so that escaped
    // characters are converted as well.
    WriteText(Path("m.toml"),
              "[product]\nname = \"Caf\xC3\xA9 cr\xC3\xA8me\"\nversion = \"" + eighty_accented +
                  "\"\ndefault_directory = \"\\\\\\u00C7A\"\n"
                  "[media]\nbase_name = \"B\"\ncapacity = 100000\n"
                  "[[media.disk]]\nname = \"Disquette \xE2\x91\xA0\"\nlabel = \"\xC3\x9C\"\n"
                  "[[directory]]\nname = \"Donn\xC3\xA9"
                  "es\"\n"
                  "[[file]]\nsource = \"a.txt\"\ndirectory = \"\xC3\x84rger\"\n");
    const ManifestResult parsed = ParseManifest(Path("m.toml"));
    // U+2460 (circled one) has no CP437 form: the whole manifest is refused there.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().where.key, "media.disk[1].name");
    EXPECT_EQ(parsed.error().where.line, 9u);
    // Columns count characters from 1: name = " takes 8, "Disquette" 9 and the blank 1, so the
    // circled one is the 19th.
    EXPECT_EQ(parsed.error().where.column, 19u);
    EXPECT_NE(parsed.error().message.find(":9:19: media.disk[1].name: the character U+2460"),
              std::string::npos)
        << parsed.error().message;

    const std::vector<uint8_t> bytes = ReadBytes(Path("m.toml"));
    std::string text(bytes.begin(), bytes.end());
    // Replaces just the three UTF-8 bytes of the refused character. That the manifest then parses
    // shows that nothing else in it was objected to.
    text.replace(text.find("\xE2\x91\xA0"), 3, "1");
    WriteText(Path("m.toml"), text);
    const ManifestResult fixed = ParseManifest(Path("m.toml"));
    ASSERT_TRUE(fixed.ok()) << fixed.error().message;
    // In code page 437 é is 82 and è is 8A in hex, one byte each where UTF-8 takes two.
    EXPECT_EQ(fixed->product.name, "Caf\x82 cr\x8Ame");
    EXPECT_EQ(fixed->product.version, std::string(80, '\x82'));
    EXPECT_EQ(fixed->product.default_directory,
              "\\\x80"
              "A");
    EXPECT_EQ(fixed->media->disks[0].label, "\x9A");
    // One directory comes from its [[directory]] table. The other is added because the file names
    // a directory that no table declares.
    ASSERT_EQ(fixed->directories.size(), 2u);
    EXPECT_EQ(fixed->directories[0],
              "Donn\x82"
              "es");
    EXPECT_EQ(fixed->directories[1], "\x8Erger");
    // Directory numbers count from 1, so 2 stands for directories[1], the one the file itself
    // brought in.
    EXPECT_EQ(fixed->files[0].directory_number, 2);
}

// Where a character the code page lacks stands, counted in characters of its line: in a
// plain string, after an escape, written as an escape, on a later line of a multi-line
// string, and in a [[file]] table of a later batch.
TEST_F(PackTest, ACharacterTheCodePageLacksIsLocated) {
    WriteBytes(Path("a.txt"), {'a'});
    const std::string arrow = "\xE2\x86\x92";  // U+2192
    std::string many_files;
    for (int i = 0; i < 300; ++i) {
        many_files += "[[file]]\nsource = \"a.txt\"\nname = \"F" + std::to_string(i) + ".DAT\"\n";
    }
    struct Case {
        const char* what;
        std::string text;
        std::string key;
        uint32_t line;
        uint32_t column;
    };
    const std::vector<Case> cases = {
        {"plain", "[product]\nname = \"\xC3\xA9t\xC3\xA9 " + arrow + "\"\nversion = \"1\"\n",
         "product.name", 2, 13},
        {"after an escape", "[product]\nname = \"\\t\\u00e9" + arrow + "\"\nversion = \"1\"\n",
         "product.name", 2, 17},
        {"as an escape", "[product]\nname = \"ab\\u2192\"\nversion = \"1\"\n", "product.name", 2,
         11},
        {"multi-line", "[product]\nname = \"P\"\nversion = \"\"\"\nfirst\n  " + arrow + "\"\"\"\n",
         "product.version", 5, 3},
        {"line-ending backslash",
         "[product]\nname = \"P\"\nversion = \"\"\"a \\\n   b" + arrow + "\"\"\"\n",
         "product.version", 4, 5},
        {"later batch",
         "[product]\nname = \"P\"\nversion = \"1\"\n" + many_files +
             "[[file]]\nsource = \"a.txt\"\ndirectory = \"x" + arrow + "\"\n",
         "file[301].directory", 3 + 300 * 3 + 3, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(Path("m.toml"), c.text);
        const ManifestResult parsed = ParseManifest(Path("m.toml"));
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().where.key, c.key);
        EXPECT_EQ(parsed.error().where.line, c.line) << parsed.error().message;
        EXPECT_EQ(parsed.error().where.column, c.column) << parsed.error().message;
        EXPECT_NE(parsed.error().message.find("U+2192"), std::string::npos);
        const ManifestResult whole = ParseManifestInOneTree(Path("m.toml"));
        ASSERT_FALSE(whole.ok());
        EXPECT_EQ(parsed.error().message, whole.error().message);
    }
}

TEST_F(PackTest, CommandLineMistakes) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The messages are searched for as substrings, so the cases fix the wording of the mistake but
    // not the text around it.
    const Case cases[] = {
        {{}, "usage:"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"build", "m.toml"}, "needs a MANIFEST and -o OUT"},
        {{"list"}, "usage:"},
        {{"extract", "P.EXE"}, "needs a PACKAGE and -d DIR"},
        {{"test", "/nonexistent/P.EXE"}, "cannot open /nonexistent/P.EXE"},
    };
    for (const Case& c : cases) {
        RunResult r = RunTool(c.args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A file where the folder to extract into should be: said once, before anything.
    WriteText(Path("plain.txt"), "x");
    // This test creates no P.EXE, yet the complaint is about the folder alone, so -d has to be
    // checked before the package is opened.
    const RunResult onto_file = RunTool({"extract", "P.EXE", "-d", Path("plain.txt").string()});
    EXPECT_EQ(onto_file.status, kExitUsage);
    EXPECT_EQ(onto_file.err, "korvanex-pack: -d " + Path("plain.txt").string() +
                                 " is not a folder; name a folder to extract into\n");
    EXPECT_EQ(onto_file.out, "");
    RunResult version = RunTool({"--version"});
    EXPECT_EQ(version.status, kExitOk);
    EXPECT_EQ(version.out, "korvanex-pack 2.15\n");
    // Without --installer the installer is looked for beside korvanex-pack.
    WriteText(Path("m.toml"), kProduct);
    // The expected path shows where the fixture places the tool: the lookup takes the tool's own
    // folder, here /nonexistent, and not the folder of the manifest or the output.
    RunResult r = RunTool({"build", Path("m.toml").string(), "-o", Path("o").string()});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("/nonexistent/korvanex"), std::string::npos) << r.err;
}

// The layout plan from sizes alone: one package puts the script after the installer, the
// library block after it and the catalogue after the member data; a diskette set keeps room
// for the catalogue in part 001.
TEST(PackagePlan, PositionsFollowFromTheSizes) {
    // Just the sizes matter to the plan, 10 and 5 bytes; the fill values are arbitrary. The image
    // needs as many file records as there are members, since the plan writes each member's place
    // into its record.
    std::vector<EncodedMember> members(2);
    members[0].data.assign(10, 1);
    members[1].data.assign(5, 2);
    codec::CatalogueImage image;
    image.files.resize(2);
    image.directories.resize(1);

    PackagePlan plan;
    std::string error;
    // Installer of 100 bytes, script of 20. The script starts at 100, the library at 120, the
    // catalogue at 120 + 6 + 15 = 141, and the records end at 141 + 6 + 94 = 241. The whole
    // package has 141 + 561 + 29 = 731 bytes.
    ASSERT_TRUE(PlanSinglePackage(image, members, 100, 20, plan, error)) << error;
    EXPECT_EQ(plan.trailer.script_pos, 100);
    EXPECT_EQ(plan.trailer.library_pos, 120u);
    EXPECT_EQ(plan.trailer.catalogue_pos, 120u + 6 + 15);
    EXPECT_EQ(plan.trailer.records_end, 141u + 6 + 2 * 47);
    EXPECT_EQ(plan.package_bytes, 141u + (6 + 2 * 47 + 263 + 107 + 2 + 88 + 1) + 29);
    // Offsets count from the start of the member data, not of the package: the second member
    // starts after the first one's 10 bytes. The part number is 0 in a single package, while a
    // diskette set counts parts from 1.
    EXPECT_EQ(plan.catalogue.files[1].data_offset, 10u);
    EXPECT_EQ(plan.catalogue.files[1].part_number, 0);
    // The same plan object is used again, so the call must overwrite what the first one left. A
    // script size of 0 gives script_pos 0, which stands for no script, and the library moves up to
    // 100.
    ASSERT_TRUE(PlanSinglePackage(image, members, 100, 0, plan, error)) << error;
    EXPECT_EQ(plan.trailer.script_pos, 0);
    EXPECT_EQ(plan.trailer.library_pos, 100u);

    ManifestMedia set;
    set.disks.resize(2);
    // Comes to 590 bytes: what part 001 must hold besides member data. Part 001 does not contain
    // the installer, so its positions start again from 0.
    const uint64_t overhead = 6 + 2 * 47 + 263 + 107 + 2 + 88 + 1 + 29;
    set.capacity_bytes = overhead + 12;  // part 001 holds 12 bytes of member data
    ASSERT_TRUE(PlanDiskettes(image, members, set, 100, 20, plan, error)) << error;
    EXPECT_EQ(plan.installer_trailer.script_pos, 100);
    // The script stays with the installer, but the catalogue is in part 001, so the installer's
    // own trailer gives 0 for it.
    EXPECT_EQ(plan.installer_trailer.catalogue_pos, 0u);
    // The 15 bytes of member data fill the 12 of part 001 and leave 3 for the next part. The
    // second member starts at offset 10 of part 001 and runs over the boundary; its record names
    // the part where it starts.
    EXPECT_EQ(plan.parts.data_bytes, (std::vector<uint64_t>{12, 3}));
    EXPECT_EQ(plan.trailer.catalogue_pos, 12u);
    EXPECT_EQ(plan.trailer.records_end, 12u + 6 + 2 * 47);
    EXPECT_EQ(plan.catalogue.files[1].part_number, 1);
    EXPECT_EQ(plan.catalogue.files[1].source_media, 1);
    EXPECT_EQ(plan.catalogue.files[1].data_offset, 10u);

    // One byte less than the catalogue part needs, 589 against 590, so the plan fails even before
    // any member data is considered.
    set.capacity_bytes = overhead - 1;
    EXPECT_FALSE(PlanDiskettes(image, members, set, 100, 20, plan, error));
    EXPECT_EQ(error, "media.capacity " + std::to_string(overhead - 1) +
                         " is too small for the catalogue of part 001 (" +
                         std::to_string(overhead) + " bytes)");
    set.capacity_bytes = overhead + 12;
    // The data still takes two parts, so a single listed diskette is too few. The capacity is set
    // back first, or the error above would come again.
    set.disks.resize(1);
    EXPECT_FALSE(PlanDiskettes(image, members, set, 100, 20, plan, error));
    EXPECT_EQ(error, "the library needs 2 diskettes but [media] lists 1 [[media.disk]] tables");
}

// The field first is the data room of part 1 and other that of each later part. A placement gives
// the part, counted from 1, and the offset in it where a member starts; data_bytes gives the bytes
// of each part.
TEST(PlaceMembers, PartsFillInOrder) {
    struct Case {
        const char* what;
        std::vector<uint64_t> sizes;
        uint64_t first, other;
        std::vector<Placement> placements;
        std::vector<uint64_t> data_bytes;
    };
    // In the split case the second member starts at 60, puts 40 bytes in part 1 and 20 in part 2.
    // A member that would start exactly at the end of a part starts the next one instead, even
    // when it is empty, and that part is then listed with 0 bytes. Part 1 is listed as well when
    // it has no room or when there are no members.
    const Case cases[] = {
        {"all in part 1", {10, 20}, 100, 100, {{1, 0}, {1, 10}}, {30}},
        {"split across parts", {60, 60}, 100, 50, {{1, 0}, {1, 60}}, {100, 20}},
        {"member ending at the part's end moves the next one",
         {100, 5},
         100,
         50,
         {{1, 0}, {2, 0}},
         {100, 5}},
        {"empty member at a full part starts the next part",
         {100, 0},
         100,
         50,
         {{1, 0}, {2, 0}},
         {100, 0}},
        {"a member spanning three parts", {250}, 100, 100, {{1, 0}}, {100, 100, 50}},
        {"no data room in part 1", {10}, 0, 100, {{2, 0}}, {0, 10}},
        {"no members", {}, 100, 100, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartLayout layout;
        std::string error;
        ASSERT_TRUE(PlaceMembers(c.sizes, c.first, c.other, layout, error)) << error;
        // The loop below indexes both lists with one counter, so differing lengths must end the
        // test here.
        ASSERT_EQ(layout.members.size(), c.placements.size());
        for (size_t i = 0; i < c.placements.size(); ++i) {
            EXPECT_EQ(layout.members[i].part, c.placements[i].part);
            EXPECT_EQ(layout.members[i].offset, c.placements[i].offset);
        }
        EXPECT_EQ(layout.data_bytes, c.data_bytes);
    }
    PartLayout layout;
    std::string error;
    // The braces make a list of one member of 30000 bytes. At 100 bytes a part it needs 300 parts,
    // above the limit of 255 that the message names.
    EXPECT_FALSE(PlaceMembers(std::vector<uint64_t>{100 * 300}, 100, 100, layout, error));
    EXPECT_NE(error.find("255"), std::string::npos);
}

TEST(EncodeMember, AutoIsNeverLargerThanStored) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"random", RandomBytes(3000, 9)},
        {"zeros", std::vector<uint8_t>(3000, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncodedMember m;
        std::string error;
        ASSERT_TRUE(EncodeMember(c.data, MethodChoice::kAuto, m, error)) << error;
        EXPECT_LE(m.data.size(), c.data.size());
        // Equal size has to mean stored: packing that gains nothing is not worth decoding. The
        // empty member takes this branch, with 0 bytes on both sides, and the CRC flag is set for
        // stored data too.
        if (m.data.size() == c.data.size()) {
            EXPECT_EQ(m.packing_type, codec::kPackStored | codec::kCrcCheckFlag);
        }
    }
}

// Above the window encoder's limit, window alone is an error and auto keeps another method.
TEST(EncodeMember, WindowLimitLeavesAutoTheOtherMethods) {
    // One byte above the limit. The parentheses ask for that many copies of 'w'; such a run packs
    // well, so LZW beats stored and auto has a clear choice.
    const std::vector<uint8_t> data(codec::kMaxWindowMemberBytes + 1, 'w');
    EncodedMember m;
    std::string error;
    EXPECT_FALSE(EncodeMember(data, MethodChoice::kWindow, m, error));
    EXPECT_NE(error.find("at most " + std::to_string(codec::kMaxWindowMemberBytes) + " bytes"),
              std::string::npos)
        << error;
    // The refused call left its message in error. Without clearing it, a failure of the next call
    // could print the old reason.
    error.clear();
    ASSERT_TRUE(EncodeMember(data, MethodChoice::kAuto, m, error)) << error;
    EXPECT_EQ(codec::MethodOf(m.packing_type), codec::PackMethod::kAdaptiveLzw);
    std::vector<uint8_t> back;
    // The round trip shows that the method auto fell back to gives data that can be unpacked, not
    // merely a smaller size.
    ASSERT_TRUE(DecodeMember(m.packing_type, m.data, m.original_size, back, error)) << error;
    EXPECT_TRUE(back == data);
}

// DecodeMember refuses data it cannot decode, whatever size the catalogue gives: a window
// member whose header names no usable tree is an error, not an empty member.
TEST(DecodeMember, UnusableTreeIsAnError) {
    struct Case {
        const char* what;
        std::vector<uint8_t> packed;
        uint32_t original_size;
    };
    // The first two bytes are the tree size, low byte first: 76 02 is 0x0276, or 630. The third is
    // the slot bits, 0x11 for 17. An original size of 0 is the trap: a decoder that returned early
    // because nothing is to be written would report success without having looked at the header.
    const std::vector<Case> cases = {
        {"TreeSize 630, empty member", {0x76, 0x02, 0x09, 0xFF}, 0},
        {"TreeSize 1", {0x01, 0x00, 0x09, 0xFF}, 5},
        {"SlotBits 17", {0x02, 0x00, 0x11, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> back;
        std::string error;
        EXPECT_FALSE(DecodeMember(codec::kPackWindowHuffman | codec::kCrcCheckFlag, c.packed,
                                  c.original_size, back, error));
        EXPECT_EQ(error, "the data cannot be decoded (its code tree is unusable)");
    }
    // A packing type of no method names itself.
    std::vector<uint8_t> back;
    std::string error;
    // The type is printed as two hex digits, so 8 appears as 08.
    EXPECT_FALSE(DecodeMember(0x08, std::vector<uint8_t>{1}, 1, back, error));
    EXPECT_EQ(error, "unknown packing type 08");
}

// A source file too large for the catalogue's 32-bit sizes is refused before it is read
// (the file is sparse, so it takes no disk space).
TEST_F(PackTest, FileAboveFourGibIsRefusedByName) {
    WriteText(Path("big.bin"), "");
    // 2^32 bytes is one more than the largest 32-bit size, 4294967295. The uint64_t is needed
    // because shifting a 32-bit 1 by 32 places is undefined.
    fs::resize_file(Path("big.bin"), uint64_t{1} << 32);
    // Asking for stored keeps the window encoder's limit out of the matter, so the refusal can
    // only concern the size in the catalogue.
    RunResult built = Build(kProduct +
                                "[[file]]\nsource = \"big.bin\"\nname = \"BIG.BIN\"\n"
                                "method = \"stored\"\n",
                            "OUT.EXE");
    EXPECT_EQ(built.status, kExitUsage);
    EXPECT_NE(built.err.find("file[1].source: file is larger than 4 GiB"), std::string::npos)
        << built.err;
    // A refused build must not leave a package behind, not even an unfinished one.
    EXPECT_FALSE(fs::exists(Path("OUT.EXE")));
}

TEST(PrepareInstaller, BlankTrailerIsStrippedAndPackagesRefused) {
    std::vector<uint8_t> bytes = RandomBytes(100, 4);
    std::string error;
    // PrepareInstaller changes its argument in place, so each check works on a copy and bytes
    // stays as the reference.
    std::vector<uint8_t> plain = bytes;
    EXPECT_TRUE(PrepareInstaller(plain, error));
    EXPECT_EQ(plain, bytes);

    auto blank = codec::BlankTrailer().store();
    std::vector<uint8_t> with_blank = bytes;
    with_blank.insert(with_blank.end(), blank.begin(), blank.end());
    // The blank trailer has to go because the writer puts its own data after the installer; what
    // is left must equal the installer byte for byte.
    EXPECT_TRUE(PrepareInstaller(with_blank, error));
    EXPECT_EQ(with_blank, bytes);

    codec::PackageTrailer t;
    // One field that is not zero is enough to make the trailer count as used. Position 50 lies
    // inside the 100 bytes before it.
    t.catalogue_pos = 50;
    auto used = t.store();
    std::vector<uint8_t> package = bytes;
    package.insert(package.end(), used.begin(), used.end());
    EXPECT_FALSE(PrepareInstaller(package, error));
    EXPECT_NE(error.find("already carries a package"), std::string::npos);
}

TEST(PrepareScript, LineEndsAndLimits) {
    struct Case {
        const char* what;
        std::string text;
        std::string data;  // unscrambled
    };
    const Case cases[] = {
        {"LF ends become CR LF", "A\nB\n", "A\r\nB\r\n"},
        {"CR LF kept", "A\r\nB\r\n", "A\r\nB\r\n"},
        {"last line end added", "A\nB", "A\r\nB\r\n"},
        {"empty script", "", ""},
    };
    // PrepareScript hands back scrambled text. Applying ScrambleInPlace once more restores it,
    // which holds because the scrambling is its own inverse. An empty script stays empty: no line
    // end is added to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data;
        std::string error;
        ASSERT_TRUE(PrepareScript(std::vector<uint8_t>(c.text.begin(), c.text.end()), data, error));
        codec::ScrambleInPlace(data);
        EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
    }
    std::string many;
    // Here the number of lines is the fault, at only 3002 bytes even with CR LF ends, and the
    // message gives the count found.
    for (int i = 0; i < 1501; ++i) many += "X\n";
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_FALSE(PrepareScript(std::vector<uint8_t>(many.begin(), many.end()), data, error));
    EXPECT_NE(error.find("1501 lines"), std::string::npos);
    // The opposite case: 70000 bytes without a line feed make a single line, so the refusal must
    // come from the size in bytes.
    std::string huge(70000, 'x');
    EXPECT_FALSE(PrepareScript(std::vector<uint8_t>(huge.begin(), huge.end()), data, error));
    EXPECT_NE(error.find("bytes"), std::string::npos);
}

TEST_F(PackTest, BlankTrailerScriptAppendsOnce) {
    auto bytes = RandomBytes(500, 8);
    WriteBytes(Path("inst"), bytes);
    // CMake reads -D definitions for a script only when they stand before -P, so the order of the
    // arguments matters. The quotes keep paths with blanks in one piece.
    std::string command = std::string("\"") + KORVANEX_CMAKE_COMMAND + "\" -DFILE=\"" +
                          Path("inst").string() + "\" -P \"" + KORVANEX_BLANK_TRAILER_SCRIPT + "\"";
    // The second run meets a file that already ends in a blank trailer and must leave it alone, so
    // both runs expect the same size. A second append would make the file one trailer longer.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto now = ReadBytes(Path("inst"));
        // This must hold before the comparison below, since std::equal reads bytes.size() bytes
        // from now without checking its length.
        ASSERT_EQ(now.size(), bytes.size() + codec::kPackageTrailerBytes);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), now.begin()));
        EXPECT_TRUE(codec::EndsWithBlankTrailer(now));
    }
    // An installer must still be a program its owner can start after the script has handled it
    // twice, so the execute bit is checked at the end.
    EXPECT_TRUE((fs::status(Path("inst")).permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
}

}  // namespace
}  // namespace kvx::pack::testing
