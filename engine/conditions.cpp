// IF statements: the test keywords (files, drives, media, machine facts, modified files,
// the library), and the comparisons of variables, versions and measured numbers, tried
// in a fixed order. Every malformed condition is a script error.
#include "engine/conditions.h"

#include <algorithm>
#include <charconv>

#include "core/run.h"
#include "core/run_end.h"
#include "core/variables.h"
#include "engine/expand.h"
#include "engine/script_store.h"
#include "library/catalogue.h"
#include "library/queue.h"
#include "platform/detect.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/directory_name.h"

namespace kvx {

namespace {

// Decides whether the condition of an IF statement holds, from the words already split into
// run.words. ConditionHolds reduces word 2 to its comparison form and tries three stages: the
// table of test keywords, then text and version comparisons, then numbers, where an unknown
// subject ends the run. A stage passes the subject on by finding nothing (a null row or an empty
// optional), while malformed conditions go to ScriptError, which the code relies on not to return.
// ConditionSubjectOf sorts the same subjects into kinds without evaluating them, so a new subject
// has to fit both functions.
constexpr std::string_view kContainsWord = "CONTAINS";
constexpr std::string_view kBlankStringWord = "BLANKSTRING";

constexpr std::string_view kFullPathMarker = ":\\";

// Script errors of conditions.
constexpr std::string_view kFullPathError = "FileExists requires a full path";
constexpr std::string_view kUnrecognizedError = "unrecognized comparison request";
constexpr std::string_view kInvalidComparisonError = "invalid comparison";
constexpr std::string_view kInvalidOperatorError = "invalid comparison operator";
constexpr std::string_view kVersionValueError = "Dos, OS or EMS values";
constexpr std::string_view kMisplacedPartError = "misplaced \"if\" statement part";
constexpr std::string_view kNumberVariableError = "invalid [NumberX] value";
constexpr std::string_view kComparisonValuesError = "comparison values";
constexpr std::string_view kInvalidDriveError = "invalid drive";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The n-th (1-based) maximal run of characters outside the delimiters; empty when the
// text has fewer.
std::string_view Piece(std::string_view text, size_t n, std::string_view delimiters) {
    size_t at = 0;
    for (size_t i = 1;; ++i) {
        // Skipping the delimiters first makes neighbouring ones count as a single separator: with
        // "," as delimiter, piece 2 of "a,,b" is "b", not an empty text.
        const size_t begin = text.find_first_not_of(delimiters, at);
        if (begin == std::string_view::npos) return {};
        size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string_view::npos) end = text.size();
        if (i == n) return text.substr(begin, end - begin);
        at = end;
    }
}

}  // namespace

// An operator arrives as a single code character, CONTAINS as a spelled-out word. A single
// character that is no operator code leaves the switch and is then tried as a word, which gives
// None.
Comparison ComparisonOf(std::string_view word) {
    if (word.size() == 1) {
        switch (static_cast<OperatorCode>(word[0])) {
            case OperatorCode::Equal:
                return Comparison::Equal;
            case OperatorCode::NotEqual:
                return Comparison::NotEqual;
            case OperatorCode::LessOrEqual:
                return Comparison::LessOrEqual;
            case OperatorCode::GreaterOrEqual:
                return Comparison::GreaterOrEqual;
            case OperatorCode::Less:
                return Comparison::Less;
            case OperatorCode::Greater:
                return Comparison::Greater;
            case OperatorCode::Contains:
                return Comparison::Contains;
        }
    }
    return ComparisonForm(word) == kContainsWord ? Comparison::Contains : Comparison::None;
}

// True for the six comparisons that order or equate two values. Callers use it to keep None and
// CONTAINS away from CompareOrdered, which would answer false for them instead of reporting an
// error.
bool IsOperatorComparison(Comparison comparison) {
    return comparison != Comparison::None && comparison != Comparison::Contains;
}

// Cuts the list once per part, each time with other delimiters, so that the brackets fall away at
// the ends. For "(ab,cd,ef)" the first pass splits at "(" and "," and takes piece 1, "ab"; the
// second splits at "," and takes piece 2, "cd"; the third splits at ")" and "," and takes piece 3,
// "ef". A part the list does not have stays empty, and longer parts are cut to
// kMaxContainsPartChars.
ContainsParts SplitContainsParts(std::string_view word) {
    constexpr std::array<std::string_view, kContainsPartCount> kDelimiters = {"(,", ",", "),"};
    ContainsParts parts;
    for (size_t i = 0; i < kContainsPartCount; ++i) {
        parts[i] = std::string(Piece(word, i + 1, kDelimiters[i]).substr(0, kMaxContainsPartChars));
    }
    return parts;
}

// The parts may stand anywhere in the value, in any order, and may overlap; case does not count.
// With all parts blank the result is true.
bool ContainsAllParts(std::string_view value, const ContainsParts& parts) {
    const std::string haystack = UpperCase(TrimBlanks(value));
    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
        // A blank part asks for nothing. Trimming serves this check alone: the search below uses
        // the part with its blanks, so " AB" needs a blank before AB in the value.
        if (TrimBlanks(part).empty()) return true;
        return haystack.find(UpperCase(part)) != std::string::npos;
    });
}

// Puts a value that was split at its blanks together again from word 4 to the last word. Each word
// brings a blank in front, so C:\MY and APP become " C:\MY APP"; the comparison must therefore
// ignore leading blanks. Without a word 4 the result is empty.
std::string JoinedValue(const StatementWords& words) {
    std::string joined;
    for (int n = 4; n <= words.count; ++n) {
        joined += ' ';
        joined += words[n];
    }
    // The limit counts the leading blank as well.
    if (joined.size() > kMaxJoinedValueChars) joined.resize(kMaxJoinedValueChars);
    return joined;
}

// Reads a version such as "3.3" or "5" as a number. A blank word counts as 0; text that is no
// complete number gives nullopt, which VersionTest turns into a script error.
std::optional<double> ReadVersionValue(std::string_view word) {
    std::string text(TrimBlanks(word));
    if (text.empty()) return 0.0;
    // Whole numbers get a fraction, so "5" is read as "5.0". This also refuses an exponent without
    // a point: "1e5" becomes "1e5.0", whose tail from_chars leaves unread.
    if (text.find('.') == std::string::npos) text += ".0";
    // An optional sign, then digits or a point: no "inf", "nan" or doubled signs.
    const bool negative = text[0] == '-';
    // The sign is stepped over by hand because from_chars accepts no leading plus; a minus is
    // applied to the value at the end.
    const size_t start = (text[0] == '+' || negative) ? 1 : 0;
    if (start == text.size() || !(IsDigit(text[start]) || text[start] == '.')) return std::nullopt;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // Both checks are needed: from_chars reports success for "3.3x" after reading 3.3, and only
    // the pointer shows that the "x" was left over.
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    if (negative) value = -value;
    return value;
}

// Writes the minor number behind a decimal point, so that a measured version and one from the
// script go through the same reading. Major 3 and minor 30 give "3.30", which equals a script's
// 3.3 exactly.
double VersionValue(unsigned major, unsigned minor) {
    const std::string text = std::to_string(major) + "." + std::to_string(minor);
    return ReadVersionValue(text).value_or(0.0);
}

namespace {

// One body for both CompareOrdered overloads. None and Contains are no orderings and give false;
// they are listed by name so that the switch covers the whole enum.
template <typename T>
bool Ordered(Comparison comparison, T left, T right) {
    switch (comparison) {
        case Comparison::Equal:
            return left == right;
        case Comparison::NotEqual:
            return left != right;
        case Comparison::LessOrEqual:
            return left <= right;
        case Comparison::GreaterOrEqual:
            return left >= right;
        case Comparison::Less:
            return left < right;
        case Comparison::Greater:
            return left > right;
        case Comparison::None:
        case Comparison::Contains:
            break;
    }
    return false;
}

}  // namespace

bool CompareOrdered(Comparison comparison, double left, double right) {
    return Ordered(comparison, left, right);
}

// Whole numbers have their own overload because a double is exact only up to 2^53:
// 9007199254740993 would turn into 9007199254740992 and compare equal to it.
bool CompareOrdered(Comparison comparison, int64_t left, int64_t right) {
    return Ordered(comparison, left, right);
}

namespace {

// ---- names the comparisons look for ----

constexpr std::string_view kInstallationDirectoryName = "[INSTALLATIONDIRECTORY]";
constexpr std::string_view kBootDriveName = "[BOOTDRIVE]";
constexpr std::string_view kInstallFromDriveName = "[INSTALLFROMDRIVE]";

// CompletionStatus names a comparison may use for its right-hand value.
struct StatusName {
    std::string_view word;
    CompletionStatus status;
};
constexpr std::array<StatusName, 3> kStatusNames = {{
    {"DONTCARE", CompletionStatus::DontCare},
    {"UNFINISHED", CompletionStatus::Unfinished},
    {"FINISHED", CompletionStatus::Finished},
}};

// The test for an empty word comes first because element 0 of an empty string_view may not be
// read. '\0' stands for "no letter".
char DriveLetterOf(std::string_view word) {
    return word.empty() ? '\0' : word[0];
}

bool EqualOrNot(Comparison comparison) {
    return comparison == Comparison::Equal || comparison == Comparison::NotEqual;
}

// = or <> between two texts under the script's text comparison.
bool TextTest(Comparison comparison, std::string_view left, std::string_view right) {
    // Whatever is not Equal is answered as <>, so callers must have refused the other comparisons
    // with EqualOrNot beforehand.
    const bool same = SameScriptText(left, right);
    return comparison == Comparison::Equal ? same : !same;
}

}  // namespace

namespace {

// ---- step 1: test keywords ----

using TestFunction = bool (*)(Run&, const std::string& argument);

// One test keyword and its function. The function gets word 3 as its argument; tests that need
// none leave it unnamed, which lets them share a single signature.
struct TestRow {
    std::string_view word;  // upper case
    TestFunction holds;
};

// The path must contain ":\" somewhere: C:\APP\A.TXT is looked up, while A.TXT or C:A.TXT ends the
// run before the disk is asked.
bool FileExistsTest(Run& run, const std::string& path) {
    if (path.find(kFullPathMarker) == std::string::npos) ScriptError(run, kFullPathError);
    return FileExists(run, path);
}

bool DirectoryExistsTest(Run& run, const std::string& path) {
    return DirectoryExists(run, path);
}

// Each name makes its own function, so a processor test fits the table without an argument. The
// comparison is exact, case included, so the constants must be spelled as processor_class holds
// them.
template <const std::string_view& kName>
bool ProcessorIs(Run& run, const std::string&) {
    return run.system.processor_class == kName;
}

template <const std::string_view& kName>
bool AdapterIs(Run& run, const std::string&) {
    return run.system.video_adapter_name == kName;
}

// These are named constants because a string_view cannot itself be a template argument; the
// templates take a reference to an object with static storage instead.
constexpr std::string_view k80386 = "80386";
constexpr std::string_view k80286 = "80286";
constexpr std::string_view k8018X = "8018X";
constexpr std::string_view k808X = "808X";
constexpr std::string_view kCga = "CGA";
constexpr std::string_view kEga = "EGA";
constexpr std::string_view kVga = "VGA";
constexpr std::string_view kMda = "MDA";
constexpr std::string_view kHgc = "HGC";
constexpr std::string_view kPgc = "PGC";
constexpr std::string_view kMcga = "MCGA";
// The adapter's name has a blank and small letters, whereas the keyword in kTests is HGCPLUS. The
// two spellings serve different comparisons and must not be made alike.
constexpr std::string_view kHgcPlus = "HGC Plus";
constexpr std::string_view kHerculesInColor = "Hercules InColor";

bool CoprocessorTest(Run& run, const std::string&) {
    return run.system.coprocessor_present;
}
bool EnhancedKeyboardTest(Run& run, const std::string&) {
    return EnhancedKeyboard(run.pc);
}
bool NetworkTest(Run& run, const std::string&) {
    return run.drives.network_drive_count != 0;
}
bool NovellTest(Run& run, const std::string&) {
    return NovellLoaded(run.pc);
}
bool MicroChannelTest(Run& run, const std::string&) {
    return MicroChannel(run.pc);
}
bool AnsiTest(Run& run, const std::string&) {
    return AnsiCheck(run);
}

// Drive tests take the first character of word 3; a character that is no drive letter
// fails before any drive is looked at.
bool RemovableTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    return IsDriveLetter(letter) && DriveIsRemovable(run, letter);
}
bool RemoteTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    return IsDriveLetter(letter) && DriveIsRemote(run, letter);
}
bool RamTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    return IsDriveLetter(letter) && DriveIsRamDrive(run, letter);
}
bool BernoulliTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    return !DriveIsAbsent(run, letter) && DriveIsBernoulli(run, letter, false);
}
bool PresentTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    return IsDriveLetter(letter) && !DriveIsAbsent(run, letter);
}
bool AllowableTest(Run& run, const std::string& path) {
    return IsDriveLetter(DriveLetterOf(path)) && DirectoryAllowable(run, path);
}
bool MediaEmptyTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    return IsDriveLetter(letter) && MediaIsEmpty(run, letter);
}
bool MediaFormattedTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    if (!IsDriveLetter(letter)) return false;
    // MediaCheck leaves its finding in run.guard, so it has to run before the flag is read. It is
    // called with show_notice on, unlike a plain look at a stored setting.
    MediaCheck(run, letter, {.test = MediaTest::Read, .show_notice = true});
    return !run.guard.media_unformatted;
}
bool WriteProtectedTest(Run& run, const std::string& word) {
    const char letter = DriveLetterOf(word);
    if (!IsDriveLetter(letter)) return false;
    // Here the check is a write test, since the answer is wanted for writing; the result is again
    // taken from run.guard after the call.
    MediaCheck(run, letter, {.test = MediaTest::Write, .show_notice = true});
    return run.guard.media_write_protected;
}
// DirectoryNameCheck answers with an error text, empty when the name is acceptable. A bad name
// thus ends the run instead of counting as an empty directory.
bool DirectoryEmptyTest(Run& run, const std::string& path) {
    const std::string message = DirectoryNameCheck(path);
    if (!message.empty()) ScriptError(run, message);
    return !DirectoryHasEntries(run, path);
}

bool AutoexecModifiedTest(Run& run, const std::string&) {
    return run.files_modified.autoexec_bat;
}
bool ConfigModifiedTest(Run& run, const std::string&) {
    return run.files_modified.config_sys;
}
bool WinIniModifiedTest(Run& run, const std::string&) {
    return run.files_modified.win_ini;
}
bool TextFileModifiedTest(Run& run, const std::string&) {
    return run.files_modified.text_file;
}
// Either of the two files is enough. WIN.INI and the text file have tests of their own and do not
// count here.
bool BootFilesModifiedTest(Run& run, const std::string&) {
    return run.files_modified.autoexec_bat || run.files_modified.config_sys;
}
bool InLibraryTest(Run& run, const std::string& pattern) {
    return library::FileIsInLibrary(run.catalogue, pattern);
}
bool WindowsTest(Run&, const std::string&) {
    return kWindowsRunning;
}
bool Os2Test(Run&, const std::string&) {
    return kOs2Running;
}

// The array size must match the number of rows. A size set too high would leave rows with an empty
// word and a null function, and an empty subject would then match one of them and call it.
constexpr std::array<TestRow, 39> kTests = {{
    {"FILEEXISTS", FileExistsTest},
    {"DIRECTORYEXISTS", DirectoryExistsTest},
    {"80386", ProcessorIs<k80386>},
    {"80286", ProcessorIs<k80286>},
    {"8018X", ProcessorIs<k8018X>},
    {"808X", ProcessorIs<k808X>},
    {"CGA", AdapterIs<kCga>},
    {"EGA", AdapterIs<kEga>},
    {"VGA", AdapterIs<kVga>},
    {"MDA", AdapterIs<kMda>},
    {"HGC", AdapterIs<kHgc>},
    {"PGC", AdapterIs<kPgc>},
    {"MCGA", AdapterIs<kMcga>},
    {"HGCPLUS", AdapterIs<kHgcPlus>},
    {"HERCULESINCOLOR", AdapterIs<kHerculesInColor>},
    {"MATHCOPROCESSORPRESENT", CoprocessorTest},
    {"ENHANCEDKEYBOARD", EnhancedKeyboardTest},
    {"NETWORK", NetworkTest},
    {"NOVELLLOADED", NovellTest},
    {"MICROCHANNEL", MicroChannelTest},
    {"ANSILOADED", AnsiTest},
    {"DRIVEISREMOVEABLE", RemovableTest},
    {"DRIVEISREMOTE", RemoteTest},
    {"DRIVEISRAM", RamTest},
    {"DRIVEISBERNOULLI", BernoulliTest},
    {"DRIVEISPRESENT", PresentTest},
    {"DIRECTORYALLOWABLE", AllowableTest},
    {"MEDIAISEMPTY", MediaEmptyTest},
    {"MEDIAISFORMATTED", MediaFormattedTest},
    {"MEDIAISWRITEPROTECTED", WriteProtectedTest},
    {"DIRECTORYISEMPTY", DirectoryEmptyTest},
    {"AUTOEXECBATMODIFIED", AutoexecModifiedTest},
    {"CONFIGSYSMODIFIED", ConfigModifiedTest},
    {"WININIMODIFIED", WinIniModifiedTest},
    {"TEXTFILEMODIFIED", TextFileModifiedTest},
    {"BOOTFILESMODIFIED", BootFilesModifiedTest},
    {"FILEISINLIBRARY", InLibraryTest},
    {"WINDOWS", WindowsTest},
    {"OS2", Os2Test},
}};

// The match is exact, so the subject must already be in comparison form; ConditionHolds and
// ConditionSubjectOf both convert it first.
const TestRow* FindTest(std::string_view subject) {
    for (const TestRow& row : kTests) {
        if (row.word == subject) return &row;
    }
    return nullptr;
}

// ---- step 2: text and version comparisons ----

// A test that holds may not be followed by a statement on the same line.
void CheckNoStatementAfter(Run& run, bool holds) {
    if (holds && run.words.count >= kMisplacedPartWordCount) ScriptError(run, kMisplacedPartError);
}

// = and <> against the joined value (BLANKSTRING: the empty text), or CONTAINS with the
// parts of word 4. Other comparisons are no text comparison.
bool VariableTextTest(Run& run, const std::string& value, Comparison comparison,
                      bool blank_string) {
    if (comparison == Comparison::Contains) {
        // Reached for directory variables; TextComparison refuses CONTAINS BLANKSTRING for string
        // variables before it calls here.
        if (blank_string) return true;  // the empty text has no part to look for
        return ContainsAllParts(value, SplitContainsParts(run.words[4]));
    }
    // An ordering such as < on a text variable ends the run here instead of falling through to the
    // number comparison.
    if (!EqualOrNot(comparison)) ScriptError(run, kUnrecognizedError);
    return TextTest(comparison, value, blank_string ? std::string() : JoinedValue(run.words));
}

// The subject must be one of the three bracketed names: after the first two are ruled out, the
// value is taken from install_from_drive without a further check.
std::string SpecialValue(const Run& run, std::string_view subject) {
    if (subject == kInstallationDirectoryName) return run.vars.installation_directory;
    const char letter =
        subject == kBootDriveName ? BootDriveLetter(run.vars) : run.vars.install_from_drive;
    // An unset drive becomes the empty text rather than a text holding a zero character, so it can
    // be compared with an empty value.
    return letter == '\0' ? std::string() : std::string(1, letter);
}

enum class VersionSubject : uint8_t { None, Dos, Ems };

VersionSubject VersionSubjectOf(std::string_view subject) {
    if (subject == "DOSVERSION" || subject == "OSVERSION") return VersionSubject::Dos;
    if (subject == "EMSVERSION") return VersionSubject::Ems;
    return VersionSubject::None;
}

// Reads the wanted version before it looks at the operator, so a statement wrong in both reports
// the value. With DOS 3.30, DOSVERSION >= 3.3 compares 3.3 with 3.3 and holds, and a blank word 4
// asks for version 0.
bool VersionTest(Run& run, VersionSubject subject, Comparison comparison) {
    const std::optional<double> wanted = ReadVersionValue(run.words[4]);
    if (!wanted) ScriptError(run, kVersionValueError);
    // Versions can be equated and ordered, but <> is refused along with everything that is no
    // operator.
    if (!IsOperatorComparison(comparison) || comparison == Comparison::NotEqual) {
        ScriptError(run, kInvalidOperatorError);
    }
    const VersionNumber version =
        subject == VersionSubject::Dos ? DosVersionNumber(run.pc) : EmsVersionNumber(run.pc);
    const bool holds =
        CompareOrdered(comparison, VersionValue(version.major, version.minor), *wanted);
    CheckNoStatementAfter(run, holds);
    return holds;
}

// The text subjects in their order; nothing when the subject is none of them, so the
// number comparison decides.
std::optional<bool> TextComparison(Run& run, const std::string& subject, Comparison comparison) {
    const StatementWords& words = run.words;
    if (const auto slot = YesNoVariableSlot(subject)) {
        if (!EqualOrNot(comparison)) ScriptError(run, kInvalidComparisonError);
        // The stored answer is a single character and becomes a one-character text, so that it
        // follows the same text rules as word 4.
        const bool holds =
            TextTest(comparison, std::string(1, YesNoValue(run.vars, *slot)), words[4]);
        CheckNoStatementAfter(run, holds);
        return holds;
    }
    // BLANKSTRING is a keyword only for directory and string variables. The yes/no variables above
    // and the bracketed names below compare word 4 as it stands.
    const bool blank_string = ComparisonForm(words[4]) == kBlankStringWord;
    if (const auto slot = DirectoryVariableSlot(subject)) {
        return VariableTextTest(run, DirectoryValue(run.vars, *slot), comparison, blank_string);
    }
    if (subject == kInstallationDirectoryName || subject == kBootDriveName ||
        subject == kInstallFromDriveName) {
        if (!EqualOrNot(comparison)) ScriptError(run, kInvalidComparisonError);
        return TextTest(comparison, SpecialValue(run, subject), words[4]);
    }
    if (const auto slot = StringVariableSlot(subject)) {
        // Refuses CONTAINS BLANKSTRING, and the orderings with BLANKSTRING, before
        // VariableTextTest could answer true for the first.
        if (blank_string && !EqualOrNot(comparison)) ScriptError(run, kUnrecognizedError);
        return VariableTextTest(run, StringValue(run.vars, *slot), comparison, blank_string);
    }
    if (const VersionSubject version = VersionSubjectOf(subject); version != VersionSubject::None) {
        return VersionTest(run, version, comparison);
    }
    // No value means "not a text subject", which differs from false: ConditionHolds goes on to the
    // numbers only in this case.
    return std::nullopt;
}

// ---- step 2: number comparisons ----

// The left value of a number comparison, and where its operator stands.
struct NumberSubject {
    int64_t value = 0;
    // Word 3 unless a drive stands between the subject and the operator. The right-hand value is
    // the word after the operator.
    int operator_word = 3;
};

// FREESPACEONDRIVE d and TOTALSPACEONDRIVE d: word 3 is the drive, one letter. Both
// figures run SpaceCheck first, which ends the run for an absent drive.
char SpaceDrive(Run& run) {
    const std::string& drive = run.words[3];
    // Only a bare letter passes: "C" is accepted, while "C:" has two characters and ends the run.
    if (drive.size() > 1) ScriptError(run, kInvalidDriveError);
    return DriveLetterOf(drive);
}
int64_t FreeSpaceValue(Run& run) {
    return DriveFreeBytes(run, SpaceDrive(run));
}
int64_t TotalSpaceValue(Run& run) {
    return DriveTotalBytes(run, SpaceDrive(run));
}
int64_t MainMemoryValue(Run& run) {
    return MainMemoryKb(run.pc);
}
int64_t CompletionStatusValue(Run& run) {
    return static_cast<int64_t>(run.settings.completion_status);
}
int64_t FreeEnvironmentValue(Run& run) {
    return FreeEnvironmentBytes(run.pc);
}
// All media, rounded to whole clusters, plus [ADDITIONALSPACEREQUIRED] when not 0.
int64_t QueueSizeValue(Run& run) {
    return QueueSize(run, QueueSizeOptions{.round_to_clusters = true, .add_extra = true});
}
int64_t ExtendedAvailableValue(Run& run) {
    return ExtendedMemoryAvailableKb(run.pc);
}
int64_t ExtendedPresentValue(Run& run) {
    return ExtendedMemoryPresentKb(run.pc);
}
int64_t ExpandedPagesValue(Run& run) {
    return ExpandedMemoryPagesActive(run.pc);
}
// The results of the last program run.
int64_t DosErrorCodeValue(Run& run) {
    return run.programs.dos_error_code;
}
int64_t DosExitCodeValue(Run& run) {
    return run.programs.dos_exit_code;
}
// LineCount of the text file buffer.
int64_t TextLineCountValue(Run& run) {
    return run.sysfiles.buffer.LineCount();
}
// DestinationMediaCount: the media DEFINEMEDIA defined.
int64_t MediaCountValue(Run& run) {
    return static_cast<int64_t>(run.media.destinations.size());
}

// A named figure and the function that measures it. The function runs only when its row is chosen,
// so the costlier figures, such as the queue size, are not worked out for other subjects.
struct NumberRow {
    std::string_view word;  // upper case
    int64_t (*value)(Run&);
    int operator_word = 3;  // the drive of the space figures moves the operator on
};

// The DOS and OS spellings of the error and exit codes share their functions. Rows without a third
// entry keep operator word 3, and the array size must match the rows, since a spare one would have
// an empty word and a null function.
constexpr std::array<NumberRow, 15> kNumberSubjects = {{
    {"MAINMEMORY", MainMemoryValue},
    {"COMPLETIONSTATUS", CompletionStatusValue},
    {"MEDIACOUNT", MediaCountValue},
    {"TOTALSPACEONDRIVE", TotalSpaceValue, 4},
    {"FREESPACEONDRIVE", FreeSpaceValue, 4},
    {"FREEENVIRONMENTBYTES", FreeEnvironmentValue},
    {"QUESIZE", QueueSizeValue},
    {"DOSERRORCODE", DosErrorCodeValue},
    {"OSERRORCODE", DosErrorCodeValue},
    {"DOSEXITCODE", DosExitCodeValue},
    {"OSEXITCODE", DosExitCodeValue},
    {"TEXTLINECOUNT", TextLineCountValue},
    {"EXTENDEDMEMORYAVAILABLE", ExtendedAvailableValue},
    {"EXTENDEDMEMORYPRESENT", ExtendedPresentValue},
    {"EXPANDEDMEMORYPAGESACTIVE", ExpandedPagesValue},
}};

// Number variables are tried before the named figures. This is the last stage for any subject, so
// one that is unknown here is unknown altogether and ends the run.
NumberSubject NumberSubjectOf(Run& run, const std::string& subject) {
    if (const auto slot = NumberVariableSlot(subject)) {
        // The variable holds its number as text, so it can be unreadable at this point; that ends
        // the run rather than counting as 0.
        const NumberReading reading = ReadNumber(NumberValue(run.vars, *slot));
        if (!reading.ok()) ScriptError(run, kNumberVariableError);
        return {reading.value};
    }
    for (const NumberRow& row : kNumberSubjects) {
        if (row.word == subject) return {row.value(run), row.operator_word};
    }
    ScriptError(run, kUnrecognizedError);
}

// For FREESPACEONDRIVE C >= 5000, word 3 is the drive, the operator is word 4 and 5000 is word 5;
// for MAINMEMORY >= 512 they are words 3 and 4. Errors surface in the order subject, right-hand
// value, operator.
bool NumberComparison(Run& run, const std::string& subject) {
    const NumberSubject left = NumberSubjectOf(run, subject);
    const Comparison comparison = ComparisonOf(run.words[left.operator_word]);
    const std::string& value_word = run.words[left.operator_word + 1];
    int64_t right = 0;
    const bool status = subject == "COMPLETIONSTATUS";
    const auto named =
        std::find_if(kStatusNames.begin(), kStatusNames.end(),
                     [&](const StatusName& n) { return SameScriptText(n.word, value_word); });
    // The status names count only next to COMPLETIONSTATUS. With any other subject a word like
    // FINISHED goes to ReadNumber as an ordinary value, while COMPLETIONSTATUS itself also takes a
    // plain number.
    if (status && named != kStatusNames.end()) {
        right = static_cast<int64_t>(named->status);
    } else {
        const NumberReading reading = ReadNumber(value_word);
        if (!reading.ok()) ScriptError(run, kComparisonValuesError);
        right = reading.value;
    }
    // A status is a state and not a quantity, so it allows = and <> alone. This check also catches
    // None and CONTAINS, which ConditionHolds lets through to this point.
    if (!IsOperatorComparison(comparison) || (status && !EqualOrNot(comparison))) {
        ScriptError(run, kInvalidOperatorError);
    }
    return CompareOrdered(comparison, left.value, right);
}

}  // namespace

// Needs no Run, because it looks names up and reads no value. A name that no table or variable
// kind knows gives None instead of a script error.
ConditionSubject ConditionSubjectOf(std::string_view subject) {
    const std::string form = ComparisonForm(subject);
    if (FindTest(form) != nullptr) return ConditionSubject::Test;
    if (VersionSubjectOf(form) != VersionSubject::None) return ConditionSubject::Version;
    // Must come before the loop: COMPLETIONSTATUS is also a row of kNumberSubjects and would be
    // reported as Measured.
    if (form == "COMPLETIONSTATUS") return ConditionSubject::Status;
    for (const NumberRow& row : kNumberSubjects) {
        if (row.word == form) {
            // The operator's place tells the two kinds apart: a row that moves it past word 3 has
            // a drive in between.
            return row.operator_word == 3 ? ConditionSubject::Measured
                                          : ConditionSubject::MeasuredDrive;
        }
    }
    if (NumberVariableSlot(form)) return ConditionSubject::NumberVariable;
    if (YesNoVariableSlot(form)) return ConditionSubject::YesNoVariable;
    if (StringVariableSlot(form) || DirectoryVariableSlot(form)) {
        return ConditionSubject::TextVariable;
    }
    if (form == kInstallationDirectoryName || form == kBootDriveName ||
        form == kInstallFromDriveName) {
        return ConditionSubject::DriveOrPath;
    }
    return ConditionSubject::None;
}

bool ConditionHolds(Run& run) {
    const std::string subject = ComparisonForm(run.words[2]);
    // A test keyword decides alone. Its word 3 is an argument and not an operator, so this has to
    // come before ComparisonOf looks at that word.
    if (const TestRow* test = FindTest(subject)) return test->holds(run, run.words[3]);
    const Comparison comparison = ComparisonOf(run.words[3]);
    const bool text_variable =
        StringVariableSlot(subject).has_value() || DirectoryVariableSlot(subject).has_value();
    // CONTAINS goes to the text stage only for string and directory variables. A subject followed
    // by its drive has no operator in word 3, so FREESPACEONDRIVE C >= 5000 skips this stage and
    // finds its operator in NumberComparison.
    if (IsOperatorComparison(comparison) || (comparison == Comparison::Contains && text_variable)) {
        if (const std::optional<bool> holds = TextComparison(run, subject, comparison))
            return *holds;
    }
    // Also the end for conditions without a usable operator: NumberComparison reports the unknown
    // subject, the unreadable value or the wrong operator, so none of them passes silently as
    // false.
    return NumberComparison(run, subject);
}

}  // namespace kvx
