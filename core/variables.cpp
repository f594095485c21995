// The variable tables, their names and lookups, and the special values' accessors.
#include "core/variables.h"

#include "platform/vpc/machine.h"
#include "text/ascii.h"

namespace kvx {

namespace {

// The position is the slot: entry i belongs to slot i + 1, so "[COMMANDLINE0]" at index 9 is slot
// 10. FindSlot compares these texts as they stand, so a new name must be written in the form
// ComparisonForm gives.
constexpr std::array<std::string_view, kNamedStringSlots> kStringNames = {
    "[STRING1]",      "[STRING2]",      "[STRING3]",      "[STRING4]",      "[STRING5]",
    "[STRING6]",      "[STRING7]",      "[STRING8]",      "[STRING9]",      "[COMMANDLINE0]",
    "[COMMANDLINE1]", "[COMMANDLINE2]", "[COMMANDLINE3]", "[COMMANDLINE4]", "[COMMANDLINE5]",
    "[COMMANDLINE6]", "[COMMANDLINE7]", "[COMMANDLINE8]", "[COMMANDLINE9]",
};

constexpr std::array<std::string_view, kDirectorySlots> kDirectoryNames = {
    "[DIR1]", "[DIR2]", "[DIR3]", "[DIR4]", "[DIR5]",
    "[DIR6]", "[DIR7]", "[DIR8]", "[DIR9]", "[WINDOWSDIRECTORY]",
};

// The last two entries sit at indexes 20 and 21 and so get slots 21 and 22, which must agree with
// kAdditionalSpaceSlot and kExitCodeSlot.
constexpr std::array<std::string_view, kNumberSlots> kNumberNames = {
    "[NUMBER1]",          "[NUMBER2]",  "[NUMBER3]",
    "[NUMBER4]",          "[NUMBER5]",  "[NUMBER6]",
    "[NUMBER7]",          "[NUMBER8]",  "[NUMBER9]",
    "[NUMBER10]",         "[NUMBER11]", "[NUMBER12]",
    "[NUMBER13]",         "[NUMBER14]", "[NUMBER15]",
    "[NUMBER16]",         "[NUMBER17]", "[NUMBER18]",
    "[NUMBER19]",         "[NUMBER20]", "[ADDITIONALSPACEREQUIRED]",
    "[KORVANEXEXITCODE]",
};

constexpr std::array<std::string_view, kYesNoSlots> kYesNoNames = {
    "[YESORNO1]",  "[YESORNO2]",  "[YESORNO3]",  "[YESORNO4]",  "[YESORNO5]",
    "[YESORNO6]",  "[YESORNO7]",  "[YESORNO8]",  "[YESORNO9]",  "[YESORNO10]",
    "[YESORNO11]", "[YESORNO12]", "[YESORNO13]", "[YESORNO14]", "[YESORNO15]",
    "[YESORNO16]", "[YESORNO17]", "[YESORNO18]", "[YESORNO19]", "[YESORNO20]",
};

// The script's spelling is brought into the tables' form once, then compared with each entry in
// turn. The index is turned into a 1-based slot on the way out.
std::optional<int> FindSlot(std::span<const std::string_view> names, std::string_view name) {
    const std::string wanted = ComparisonForm(name);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

// Gives an owned copy of at most width characters. A shorter text comes through whole, because
// substr stops at the end by itself.
std::string Cut(std::string_view text, size_t width) {
    return std::string(text.substr(0, width));
}

}  // namespace

std::span<const std::string_view> StringVariableNames() {
    return kStringNames;
}
std::span<const std::string_view> DirectoryVariableNames() {
    return kDirectoryNames;
}
std::span<const std::string_view> NumberVariableNames() {
    return kNumberNames;
}
std::span<const std::string_view> YesNoVariableNames() {
    return kYesNoNames;
}

std::optional<int> StringVariableSlot(std::string_view name) {
    return FindSlot(kStringNames, name);
}
std::optional<int> NumberVariableSlot(std::string_view name) {
    return FindSlot(kNumberNames, name);
}
std::optional<int> DirectoryVariableSlot(std::string_view name) {
    return FindSlot(kDirectoryNames, name);
}
std::optional<int> YesNoVariableSlot(std::string_view name) {
    return FindSlot(kYesNoNames, name);
}

// The slot becomes index slot - 1, checked by at(): slot 0 turns into a huge index and throws
// std::out_of_range instead of reading outside the table. The reference points into vars, so a
// later setter call on the slot changes what it shows.
const std::string& StringValue(const Variables& vars, int slot) {
    return vars.strings.at(static_cast<size_t>(slot - 1));
}
const std::string& DirectoryValue(const Variables& vars, int slot) {
    return vars.directories.at(static_cast<size_t>(slot - 1));
}
const std::string& NumberValue(const Variables& vars, int slot) {
    return vars.numbers.at(static_cast<size_t>(slot - 1));
}
char YesNoValue(const Variables& vars, int slot) {
    return vars.yes_no.at(static_cast<size_t>(slot - 1));
}

void SetStringValue(Variables& vars, int slot, std::string_view text) {
    vars.strings.at(static_cast<size_t>(slot - 1)) = Cut(text, kMaxVariableChars);
}
void SetDirectoryValue(Variables& vars, int slot, std::string_view text) {
    vars.directories.at(static_cast<size_t>(slot - 1)) = Cut(text, kMaxVariableChars);
}
// Numbers are kept as text and have a width of their own, unlike the 80 characters of the other
// tables.
void SetNumberValue(Variables& vars, int slot, std::string_view text) {
    vars.numbers.at(static_cast<size_t>(slot - 1)) = Cut(text, kMaxNumberChars);
}
void SetYesNoValue(Variables& vars, int slot, char value) {
    vars.yes_no.at(static_cast<size_t>(slot - 1)) = value;
}

// Strings and command-line names are tried before directories. Names of number and yes/no
// variables give nothing here.
std::optional<std::string> TextVariableValue(const Variables& vars, std::string_view word) {
    if (auto slot = StringVariableSlot(word)) return StringValue(vars, *slot);
    if (auto slot = DirectoryVariableSlot(word)) return DirectoryValue(vars, *slot);
    return std::nullopt;
}

char BootDriveLetter(const Variables& vars) {
    const char letter =
        vars.boot_drive_override != '\0' ? vars.boot_drive_override : vars.detected_boot_drive;
    // Upper-cased on reading, since SetBootDrive stores the letter as it was given.
    return UpperAscii(letter);
}

// Once an override is set, this function can replace it but not take it away.
void SetBootDrive(Variables& vars, char letter) {
    if (letter != '\0') vars.boot_drive_override = letter;
}

bool BootDriveGiven(const Variables& vars) {
    return vars.boot_drive_override != '\0';
}

void SetInstallationDirectory(Variables& vars, std::string_view path) {
    // The order matters: doubled backslashes are reduced before the cut, so they use up none of
    // the 80 characters. "c:\\app" becomes "C:\APP" and the drive 'C'.
    std::string value = UpperCase(path);
    ReduceDoubledBackslashes(value);
    vars.installation_directory = Cut(value, kMaxVariableChars);
    if (!vars.installation_directory.empty()) {
        vars.installation_drive = vars.installation_directory.front();
    }
}

void InitVariables(Variables& vars, const vpc::VirtualPc& pc, std::string_view program_path,
                   std::span<const std::string> arguments) {
    SetStringValue(vars, kFirstCommandLineSlot, program_path);
    // n runs from 1 to 10 and fills slots 11 to 20. Slots without an argument are set to "", so
    // nothing of an earlier value stays.
    for (int n = 1; n < kStringSlots - kFirstCommandLineSlot + 1; ++n) {
        const size_t index = static_cast<size_t>(n - 1);
        SetStringValue(vars, kFirstCommandLineSlot + n,
                       index < arguments.size() ? std::string_view(arguments[index]) : "");
    }
    const auto comspec = vpc::EnvironmentString(pc, "COMSPEC");
    // "C:\COMMAND.COM" gives 'C'. A missing or empty COMSPEC gives '\0', and an override already
    // set is left alone.
    vars.detected_boot_drive = comspec && !comspec->empty() ? UpperAscii(comspec->front()) : '\0';
}

}  // namespace kvx
