// Runs every folder under cases/ as a whole run and checks its expect file (README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/e2e/e2e_harness.h"

namespace kvx::e2e {
namespace {

namespace fs = std::filesystem;

// The folder names returned here become the parameters of the Case suite, so adding a folder adds
// a test without touching this code. A plain file, or a folder that has no expect file, is passed
// over.
std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KORVANEX_E2E_CASES)) {
        if (entry.is_directory() && fs::exists(entry.path() / "expect")) {
            names.push_back(entry.path().filename().string());
        }
    }
    // directory_iterator gives entries in no fixed order; sorting keeps the tests in the same
    // order on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Words of a line: bare words and "quoted texts" (\" and \\ inside; any other backslash
// stands for itself).
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string token;
        if (line[i] == '"') {
            // Starts after the opening quote and ends at the closing one or at the end of the
            // line. With "say \"hi\"" the backslashes are dropped and the quotes kept, while
            // "C:\DOS" keeps its backslash because D follows it.
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                token.push_back(line[i]);
            }
            // Steps over the closing quote. A quoted empty text still reaches the push below, so
            // "" counts as a word and can stand for an empty argument.
            ++i;
        } else {
            // A bare word ends at white space alone, so a quote in its middle is an ordinary
            // character: ab"c d" gives the two words ab"c and d".
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n' &&
                   line[i] != '\r')
                token.push_back(line[i++]);
        }
        out.push_back(token);
    }
    return out;
}

// Screen rows are padded with blanks to the screen's width. Trimming both sides of the row check
// lets an expect line leave the padding out, and an expected empty text matches a blank row.
std::string RightTrimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The wanted text must equal a complete line; a part of a line does not count, unlike the stderr
// check, which searches anywhere in the text.
bool OutputHasLine(const std::string& out, const std::string& wanted) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line == wanted) return true;
    }
    return false;
}

class Case : public ::testing::TestWithParam<std::string> {};

TEST_P(Case, Run) {
    const fs::path source = fs::path(KORVANEX_E2E_CASES) / GetParam();
    TempDir temp;
    // The run works on a copy, because the installer may write, change or delete files below its
    // root and the case folder has to stay as it is.
    fs::copy(source, temp.path, fs::copy_options::recursive);
    // Git keeps no empty folders: a case names those it needs (drive folders) in `folders`.
    if (fs::exists(temp.path / "folders")) {
        for (const std::string& folder : Tokens(ReadFile(temp.path / "folders")))
            fs::create_directories(temp.path / folder);
    }
    // Comes after the copy, so the installer written here replaces an INSTALL.EXE that the case
    // may have brought in its own install folder.
    RunSetup setup = PrepareRun(temp.path);
    // A script.inf at the top of the case is a shorthand for install/SCRIPT.INF. The second test
    // gives way to a script already in place, where copy_file would throw.
    if (fs::exists(temp.path / "script.inf") && !fs::exists(setup.install_dir / "SCRIPT.INF")) {
        fs::copy_file(temp.path / "script.inf", setup.install_dir / "SCRIPT.INF");
    }
    // Tokens treats line breaks like blanks, so the arguments may stand on one line or on several.
    if (fs::exists(temp.path / "args")) setup.args = Tokens(ReadFile(temp.path / "args"));
    if (fs::exists(temp.path / "keys")) setup.keys = ReadFile(temp.path / "keys");
    if (fs::exists(temp.path / "machine.toml")) setup.machine_file = temp.path / "machine.toml";

    const RunOutcome outcome = RunHeadless(setup);

    // These hold until an expect line changes them. The status is compared after the loop, so an
    // exit line may stand anywhere, while a screen line affects just the lines that follow it.
    int expected_status = 0;
    std::string which = "last";
    // Read from the case folder and not from the copy, so nothing the run does to its files can
    // alter what is checked.
    std::istringstream expect(ReadFile(source / "expect"));
    std::string line;
    int line_number = 0;
    while (std::getline(expect, line)) {
        ++line_number;
        const std::vector<std::string> t = Tokens(line);
        if (t.empty() || t[0][0] == '#') continue;
        SCOPED_TRACE("expect line " + std::to_string(line_number) + ": " + line);
        std::vector<const Snapshot*> screens;
        if (which == "any") {
            for (const Snapshot& s : outcome.snapshots) screens.push_back(&s);
        } else if (which == "last") {
            if (outcome.Last()) screens.push_back(outcome.Last());
        } else {
            const size_t n = static_cast<size_t>(std::stoi(which));
            // Screens are counted from 1 by their place in the log, so "screen 1" is snapshots[0].
            // A number out of range leaves the list empty, and the checks below then report the
            // missing snapshot.
            if (n >= 1 && n <= outcome.snapshots.size())
                screens.push_back(&outcome.snapshots[n - 1]);
        }
        const std::string& what = t[0];
        if (what == "exit" && t.size() == 2) {
            expected_status = std::stoi(t[1]);
        } else if (what == "screen" && t.size() == 2) {
            which = t[1];
        } else if (what == "text" && t.size() == 2) {
            ASSERT_FALSE(screens.empty()) << "no snapshot " << which << " (exit " << outcome.status
                                          << ", standard error: " << outcome.err << ")";
            const bool found = std::any_of(screens.begin(), screens.end(), [&](const Snapshot* s) {
                return outcome.ScreenHas(*s, t[1]);
            });
            EXPECT_TRUE(found) << "text not on screen " << which << ": " << t[1];
        } else if (what == "notext" && t.size() == 2) {
            ASSERT_FALSE(screens.empty()) << "no snapshot " << which << " (exit " << outcome.status
                                          << ", standard error: " << outcome.err << ")";
            // After "screen any" the text must be absent from all snapshots, whereas a text line
            // is satisfied by one that has it.
            for (const Snapshot* s : screens) {
                EXPECT_FALSE(outcome.ScreenHas(*s, t[1])) << "text on screen " << s->number;
            }
        } else if (what == "row" && t.size() == 3) {
            ASSERT_EQ(screens.size(), 1u) << "row needs one snapshot";
            const size_t r = static_cast<size_t>(std::stoi(t[1]));
            ASSERT_TRUE(r >= 1 && r <= screens[0]->rows.size());
            EXPECT_EQ(RightTrimmed(screens[0]->rows[r - 1]), RightTrimmed(t[2]));
        } else if (what == "rowattr" && t.size() == 4) {
            ASSERT_EQ(screens.size(), 1u) << "rowattr needs one snapshot";
            const size_t r = static_cast<size_t>(std::stoi(t[1]));
            const size_t c = static_cast<size_t>(std::stoi(t[2]));
            ASSERT_TRUE(r >= 1 && r <= screens[0]->attrs.size());
            // An attribute takes two hex digits, so column 5 starts at offset 8. As many digits
            // are compared as the expect line gives: four digits check two neighbouring cells.
            EXPECT_EQ(screens[0]->attrs[r - 1].substr((c - 1) * 2, t[3].size()), t[3]);
        } else if (what == "snapshots" && t.size() == 2) {
            EXPECT_EQ(outcome.snapshots.size(), static_cast<size_t>(std::stoi(t[1])));
        } else if (what == "output" && t.size() == 2) {
            EXPECT_TRUE(OutputHasLine(outcome.out, t[1])) << "standard output:\n" << outcome.out;
        } else if (what == "stderr" && t.size() == 2) {
            EXPECT_NE(outcome.err.find(t[1]), std::string::npos) << "error output:\n"
                                                                 << outcome.err;
        } else if (what == "file" && (t.size() == 2 || t.size() == 3)) {
            const fs::path p = temp.path / t[1];
            EXPECT_TRUE(fs::exists(p)) << p;
            if (t.size() == 3) {
                EXPECT_NE(ReadFile(p).find(t[2]), std::string::npos) << p;
            }
        } else if (what == "nofile" && t.size() == 2) {
            EXPECT_FALSE(fs::exists(temp.path / t[1])) << t[1];
        } else {
            // A known word with the wrong number of values also ends here, so a mistyped line
            // fails the case and does not pass unnoticed.
            ADD_FAILURE() << "unknown expect line";
        }
    }
    EXPECT_EQ(outcome.status, expected_status) << "error output:\n" << outcome.err;
    if (HasFailure()) {
        // Stops the destructor of TempDir from removing the folder, so the files the run left can
        // be looked at together with its screens.
        temp.keep = true;
        WriteFile(temp.path / "screen.log", outcome.screen_log);
        std::cerr << "kept " << temp.path << " (screen.log inside)\n";
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, Case, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so quit-early becomes quit_early. Two folders that differ only in
                             // such characters would clash, as the names must be unique.
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

}  // namespace
}  // namespace kvx::e2e
