// Assignments by target kind, the function words each kind offers, and the increment and
// decrement commands. Function words whose values belong to other subsystems are rows of
// the function tables below; a word without a row is read as an ordinary value.
#include "engine/assign.h"

#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "core/run.h"
#include "core/run_end.h"
#include "core/variables.h"
#include "engine/expand.h"
#include "engine/script_store.h"
#include "library/queue.h"
#include "platform/detect.h"
#include "platform/drives.h"
#include "platform/file_commands.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "platform/vpc/machine.h"
#include "sysfiles/text_buffer.h"
#include "text/numbers.h"

namespace kvx {

namespace {

constexpr size_t kMaxSubstringPosition = 255;

// ---- words of the statement ----

const std::string& Word(const Run& run, int n) {
    return run.words[n];
}

bool IsWord(std::string_view word, std::string_view keyword) {
    return ComparisonForm(word) == keyword;
}

// The current statement as stored, before expansion, split into words. For an INCASE case
// line the statement is the text after its first ":".
StatementWords StoredStatementWords(const Run& run) {
    std::string text = StoredLine(run.store, run.store.current_line);
    const std::string form = ComparisonForm(text);
    if (!form.empty() && form.front() == '=') {
        const size_t colon = text.find(':');
        if (colon != std::string::npos) text.erase(0, colon + 1);
    }
    MarkOperators(text);
    StatementWords words;
    SplitWords(text, words);
    return words;
}

// An operand of LENGTHOF and POSITIONOF: a string, command-line or directory variable's
// value when the word names one, else the word itself.
std::string ResolvedOperand(const Run& run, const std::string& word) {
    return TextVariableValue(run.vars, word).value_or(word);
}

// ---- values shared by several kinds of function ----

// The DOS error code and exit code of the last program run.
int32_t LastDosErrorCode(const Run& run) {
    return run.programs.dos_error_code;
}
int32_t LastDosExitCode(const Run& run) {
    return run.programs.dos_exit_code;
}
// The number of destination media DEFINEMEDIA defined.
int32_t DefinedMediaCount(const Run& run) {
    return static_cast<int32_t>(run.media.destinations.size());
}

// SUBSTRINGOF x FROM a TO b over the stored words.
std::string SubstringOf(Run& run) {
    const StatementWords stored = StoredStatementWords(run);
    if (!IsWord(stored[5], "FROM") || !IsWord(stored[7], "TO")) {
        ScriptError(run, "invalid \"SubStringOf\" syntax");
    }
    const auto source = TextVariableValue(run.vars, stored[4]);
    if (!source) ScriptError(run, "invalid substring assignment");

    const auto position = [&](const std::string& word) -> size_t {
        std::string text = word;
        if (auto slot = NumberVariableSlot(word)) text = NumberValue(run.vars, *slot);
        const std::string form = ComparisonForm(text);
        if (form == "END") return source->size();
        if (form == "BEGINNING") return 1;
        const auto number = ReadPlainInteger(form);
        if (!number || *number < 0 || static_cast<size_t>(*number) > kMaxSubstringPosition) {
            ScriptError(run, "invalid substring position");
        }
        return static_cast<size_t>(*number);
    };
    const size_t from = position(stored[6]);
    const size_t to = position(stored[8]);
    if (from == 0 || to == 0 || to < from || from > source->size()) return {};
    return source->substr(from - 1, to - from + 1);
}

// ENVIRONMENTSTRINGFOR name: the DOS environment string named by word 4.
std::string EnvironmentStringFor(Run& run) {
    return vpc::EnvironmentString(run.pc, Word(run, 4)).value_or("");
}

// CURRENTDIRECTORY: the current directory of the current drive, as "C:\DIR".
std::string CurrentDirectory(Run& run) {
    const int drive = vpc::GetDefaultDrive(run.pc);
    const auto dir = vpc::DosGetCurrentDirectory(run.pc, 0);
    if (!dir.ok()) return {};
    return std::string(1, vpc::DriveLetter(drive)) + ":\\" + dir.value;
}

// ---- values of the text file buffer ----

// The argument of LINEWITH and LINENUMBERWITH: words 4 on joined with single blanks,
// without INCLUDEDISABLED, which turns on the include-disabled rule wherever it stands.
struct BufferSearch {
    std::string argument;
    bool include_disabled = false;
};

BufferSearch BufferSearchOf(const Run& run) {
    BufferSearch search;
    for (int n = 2; n <= run.words.count; ++n) {
        if (IsWord(Word(run, n), "INCLUDEDISABLED")) {
            search.include_disabled = true;
        } else if (n >= 4) {
            if (!search.argument.empty()) search.argument += ' ';
            search.argument += Word(run, n);
        }
    }
    return search;
}

int LastLineWith(const Run& run) {
    const BufferSearch search = BufferSearchOf(run);
    const TextFileBuffer& buffer = run.sysfiles.buffer;
    return LastMatchingLine(buffer, SearchParts(search.argument), search.include_disabled, 1,
                            buffer.LineCount());
}

std::string TextLineCountValue(Run& run) {
    return std::to_string(run.sysfiles.buffer.LineCount());
}
std::string LineNumberWithValue(Run& run) {
    return std::to_string(LastLineWith(run));
}
std::string PathLineNumberValue(Run& run) {
    return std::to_string(PathLineNumber(run.sysfiles.buffer));
}
std::string LineWithValue(Run& run) {
    return LineOf(run.sysfiles.buffer, LastLineWith(run));
}
// LINE n: empty when n is 0, negative, above LineCount or not a number.
std::string LineValue(Run& run) {
    const NumberReading reading = ReadNumber(Word(run, 4));
    return reading.ok() ? LineOf(run.sysfiles.buffer, reading.value) : std::string();
}
std::string SettingForValue(Run& run) {
    std::string name;
    for (int n = 4; n <= run.words.count; ++n) {
        if (!name.empty()) name += ' ';
        name += Word(run, n);
    }
    return SettingFor(run.sysfiles.buffer, name);
}

// ---- number functions ----

struct FunctionRow {
    std::string_view word;  // upper case
    std::string (*value)(Run&);
};

// LENGTHOF x
std::string LengthOf(Run& run) {
    const StatementWords stored = StoredStatementWords(run);
    return std::to_string(ResolvedOperand(run, stored[4]).size());
}

// POSITIONOF x IN y
std::string PositionOf(Run& run) {
    const StatementWords stored = StoredStatementWords(run);
    if (!IsWord(stored[5], "IN")) ScriptError(run, "incorrect \"PositionOf\" syntax");
    const std::string needle = UpperCase(ResolvedOperand(run, stored[4]));
    const std::string haystack = UpperCase(ResolvedOperand(run, stored[6]));
    const size_t at = needle.empty() ? std::string::npos : haystack.find(needle);
    return std::to_string(at == std::string::npos ? 0 : at + 1);
}

std::string MediaCountValue(Run& run) {
    return std::to_string(DefinedMediaCount(run));
}
std::string DosErrorCodeValue(Run& run) {
    return GroupedNumberText(LastDosErrorCode(run));
}
std::string DosExitCodeValue(Run& run) {
    return GroupedNumberText(LastDosExitCode(run));
}
std::string QueueSizeValue(Run& run) {
    return GroupedNumberText(QueueSizeTotal(run));
}
std::string SizeOfGroupValue(Run& run) {
    return std::to_string(SizeOfGroupsValue(run));
}
std::string SizeOfQueueForMediaText(Run& run) {
    return std::to_string(SizeOfQueueForMediaValue(run));
}

// FREESPACEONDRIVE d, TOTALSPACEONDRIVE d: the drive is the first character of word 4;
// the space check before the figure ends the run for an absent drive.
std::string FreeSpaceValue(Run& run) {
    const std::string& drive = Word(run, 4);
    return GroupedNumberText(DriveFreeBytes(run, drive.empty() ? '\0' : drive.front()));
}
std::string TotalSpaceValue(Run& run) {
    const std::string& drive = Word(run, 4);
    return GroupedNumberText(DriveTotalBytes(run, drive.empty() ? '\0' : drive.front()));
}
// The machine's memory and environment figures.
std::string FreeEnvironmentValue(Run& run) {
    return GroupedNumberText(FreeEnvironmentBytes(run.pc));
}
std::string ExtendedPresentValue(Run& run) {
    return GroupedNumberText(ExtendedMemoryPresentKb(run.pc));
}
std::string ExtendedAvailableValue(Run& run) {
    return GroupedNumberText(ExtendedMemoryAvailableKb(run.pc));
}
std::string MainMemoryValue(Run& run) {
    return GroupedNumberText(MainMemoryKb(run.pc));
}
std::string ExpandedPagesValue(Run& run) {
    return GroupedNumberText(ExpandedMemoryPagesActive(run.pc));
}

constexpr std::array<FunctionRow, 19> kNumberFunctions = {{
    {"SIZEOFGROUP", SizeOfGroupValue},
    {"TEXTLINECOUNT", TextLineCountValue},
    {"LINENUMBERWITH", LineNumberWithValue},
    {"PATHLINENUMBER", PathLineNumberValue},
    {"SETTINGFOR", SettingForValue},
    {"SIZEOFQUEFORMEDIA", SizeOfQueueForMediaText},
    {"LENGTHOF", LengthOf},
    {"MEDIACOUNT", MediaCountValue},
    {"POSITIONOF", PositionOf},
    {"DOSERRORCODE", DosErrorCodeValue},
    {"DOSEXITCODE", DosExitCodeValue},
    {"QUESIZE", QueueSizeValue},
    {"FREESPACEONDRIVE", FreeSpaceValue},
    {"TOTALSPACEONDRIVE", TotalSpaceValue},
    {"FREEENVIRONMENTBYTES", FreeEnvironmentValue},
    {"EXTENDEDMEMORYPRESENT", ExtendedPresentValue},
    {"EXTENDEDMEMORYAVAILABLE", ExtendedAvailableValue},
    {"MAINMEMORY", MainMemoryValue},
    {"EXPANDEDMEMORYPAGESACTIVE", ExpandedPagesValue},
}};

// ---- string and directory functions ----

std::string BlankString(Run&) {
    return {};
}

std::string BootDriveValue(Run& run) {
    const char letter = BootDriveLetter(run.vars);
    return letter == '\0' ? std::string() : std::string(1, letter);
}

std::string InstallationDriveValue(Run& run) {
    return run.vars.installation_directory.substr(0, 1);
}

// ADDRESSOF x: where string variable x (word 4 as stored) is kept.
std::string AddressOf(Run& run) {
    const StatementWords stored = StoredStatementWords(run);
    const auto slot = StringVariableSlot(stored[4]);
    if (!slot) ScriptError(run, "invalid \"AddressOf\" variable");
    return StringVariableAddress(*slot);
}

// FULLPATHTO name [PATHONLY]
std::string FullPathToValue(Run& run) {
    return FullPathTo(run, Word(run, 4), SameScriptText(Word(run, 5), "PATHONLY"));
}

constexpr std::array<FunctionRow, 10> kStringFunctions = {{
    {"FULLPATHTO", FullPathToValue},
    {"BLANKSTRING", BlankString},
    {"LINE", LineValue},
    {"LINEWITH", LineWithValue},
    {"SETTINGFOR", SettingForValue},
    {"BOOTDRIVE", BootDriveValue},
    {"INSTALLATIONDRIVE", InstallationDriveValue},
    {"ADDRESSOF", AddressOf},
    {"SUBSTRINGOF", SubstringOf},
    {"ENVIRONMENTSTRINGFOR", EnvironmentStringFor},
}};

constexpr std::array<FunctionRow, 8> kDirectoryFunctions = {{
    {"FULLPATHTO", FullPathToValue},
    {"BLANKSTRING", BlankString},
    {"LINE", LineValue},
    {"LINEWITH", LineWithValue},
    {"SETTINGFOR", SettingForValue},
    {"CURRENTDIRECTORY", CurrentDirectory},
    {"SUBSTRINGOF", SubstringOf},
    {"ENVIRONMENTSTRINGFOR", EnvironmentStringFor},
}};

template <size_t N>
const FunctionRow* FindFunction(const std::array<FunctionRow, N>& rows, std::string_view word) {
    const std::string form = ComparisonForm(word);
    for (const FunctionRow& row : rows) {
        if (row.word == form) return &row;
    }
    return nullptr;
}

// ---- the targets ----

void AssignNumber(Run& run, int slot) {
    if (const FunctionRow* row = FindFunction(kNumberFunctions, Word(run, 3))) {
        SetNumberValue(run.vars, slot, row->value(run));
        return;
    }
    std::vector<std::string> operands;
    for (int n = 3; n <= run.words.count; ++n) operands.push_back(Word(run, n));
    const NumberExpressionResult result = NumberExpression(operands);
    if (!result.ok()) ScriptError(run, result.error);
    SetNumberValue(run.vars, slot, std::to_string(result.value));
}

// The statement's text after the assignment code, blanks removed at both ends.
std::string AssignedText(const Run& run) {
    const std::string& text = run.statement_text;
    const size_t code = text.find(kAssignmentCode);
    if (code == std::string::npos) return {};
    const size_t begin = text.find_first_not_of(' ', code + 1);
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

void AssignString(Run& run, int slot) {
    if (const FunctionRow* row = FindFunction(kStringFunctions, Word(run, 3))) {
        SetStringValue(run.vars, slot, row->value(run));
        return;
    }
    SetStringValue(run.vars, slot, AssignedText(run));
}

void AssignDirectory(Run& run, int slot) {
    if (const FunctionRow* row = FindFunction(kDirectoryFunctions, Word(run, 3))) {
        SetDirectoryValue(run.vars, slot, row->value(run));
        return;
    }
    SetDirectoryValue(run.vars, slot, Word(run, 3));
}

}  // namespace

std::string StringVariableAddress(int slot) {
    const unsigned offset =
        kStringTableOffset + static_cast<unsigned>(slot - 1) * kStringStorageBytes;
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(kStringTableSegment),
                  offset & 0xFFFFu);
    return text;
}

bool IsAssignmentFunction(AssignedKind kind, std::string_view word) {
    switch (kind) {
        case AssignedKind::Number:
            return FindFunction(kNumberFunctions, word) != nullptr;
        case AssignedKind::String:
            return FindFunction(kStringFunctions, word) != nullptr;
        case AssignedKind::Directory:
            return FindFunction(kDirectoryFunctions, word) != nullptr;
    }
    return false;
}

// target := value
void Assign(Run& run) {
    Variables& vars = run.vars;
    const std::string& target = Word(run, 1);
    const std::string& value = Word(run, 3);

    if (IsWord(target, "[BOOTDRIVE]")) {
        if (value.empty()) ScriptError(run, "missing [BootDrive] choice");
        SetBootDrive(vars, value.front());
        return;
    }
    if (IsWord(target, "[INSTALLATIONDIRECTORY]")) {
        // A directory part: a drive or at least one backslash before the name.
        if (value.find_first_of(":\\") == std::string::npos) {
            ScriptError(run, "must assign full path to [InstallationDirectory]");
        }
        // InstallationDrive follows the new directory, and the drive's clusters are
        // measured for the space figures as after a drive choice.
        SetInstallationDirectory(vars, value);
        SetClusterDrive(run, vars.installation_drive);
        return;
    }
    if (IsWord(target, "[INSTALLFROMDRIVE]")) {
        const std::string drive = UpperCase(value);
        if (drive.empty()) ScriptError(run, "missing [InstallFromDrive] choice");
        vars.install_from_drive = drive.front();
        return;
    }
    if (auto slot = NumberVariableSlot(target)) return AssignNumber(run, *slot);
    if (auto slot = StringVariableSlot(target)) return AssignString(run, *slot);
    if (auto slot = DirectoryVariableSlot(target)) return AssignDirectory(run, *slot);
    if (auto slot = YesNoVariableSlot(target)) {
        if (value.empty()) ScriptError(run, "missing value for " + target);
        SetYesNoValue(vars, *slot, value.front());
        return;
    }
    ScriptError(run, "unrecognized assignment: " + target);
}

// ---- increments ----

void StepNumber(Run& run, int step) {
    const auto slot = NumberVariableSlot(Word(run, 2));
    if (!slot) ScriptError(run, "only number variables can be incremented/decremented");
    const int64_t value =
        static_cast<int64_t>(ReadPlainInteger(NumberValue(run.vars, *slot)).value_or(0)) + step;
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        ScriptError(run, "math result out of range");
    }
    SetNumberValue(run.vars, *slot, std::to_string(value));
}

void StepString(Run& run, int step) {
    const auto slot = StringVariableSlot(Word(run, 2));
    if (!slot) ScriptError(run, "only string and number variables can be incremented/decremented");
    std::string value = StringValue(run.vars, *slot);
    if (value.empty()) return;
    value.back() = static_cast<char>(static_cast<unsigned char>(value.back()) + step);
    SetStringValue(run.vars, *slot, value);
}

}  // namespace kvx
