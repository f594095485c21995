// The script's named variables: the string, command-line, directory, number and yes/no
// tables with their widths and initial values, the special values (boot drive,
// installation drive and directory, source drive), and the lookups by name.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/numbers.h"  // kMaxNumberChars

namespace kvx {

namespace vpc {
struct VirtualPc;
}

// Widths of the values; longer texts are cut.
inline constexpr size_t kMaxVariableChars = 80;  // string, command-line, directory values

// Table sizes. String and command-line variables share one table: [STRING1..9] are slots
// 1..9, [COMMANDLINE0..9] slots 10..19, slot 20 holds the tenth argument and has no name.
inline constexpr int kStringSlots = 20;
inline constexpr int kNamedStringSlots = 19;
inline constexpr int kFirstCommandLineSlot = 10;  // [COMMANDLINE0]
inline constexpr int kDirectorySlots = 10;        // [DIR1..9], [WINDOWSDIRECTORY]
inline constexpr int kWindowsDirectorySlot = 10;
inline constexpr int kNumberSlots =
    22;  // [NUMBER1..20], [ADDITIONALSPACEREQUIRED], [KORVANEXEXITCODE]
inline constexpr int kAdditionalSpaceSlot = 21;
inline constexpr int kExitCodeSlot = 22;
inline constexpr int kYesNoSlots = 20;
inline constexpr char kYesNoInitial = 'N';

// InstallationDrive while no installation drive is known.
inline constexpr char kUndefinedInstallationDrive = '0';
// InstallFromDrive while no source drive is known.
inline constexpr char kUndefinedSourceDrive = '\0';

struct Variables {
    // Slot n at index n - 1 throughout.
    std::array<std::string, kStringSlots> strings{};
    std::array<std::string, kDirectorySlots> directories{};
    std::array<std::string, kNumberSlots> numbers{};
    std::array<char, kYesNoSlots> yes_no = [] {
        std::array<char, kYesNoSlots> a{};
        a.fill(kYesNoInitial);
        return a;
    }();

    // The boot drive: the letter last assigned to [BootDrive] (or given by a dialog or the
    // boot drive question), else the one detected at start from COMSPEC. '\0' = none.
    char boot_drive_override = '\0';
    char detected_boot_drive = '\0';

    char installation_drive = kUndefinedInstallationDrive;  // InstallationDrive
    std::string installation_directory;  // [INSTALLATIONDIRECTORY]: upper case, "" = none
    char install_from_drive = kUndefinedSourceDrive;  // InstallFromDrive

    // Set only while APPENDFILE writes its lines: every reference is expanded.
    bool expand_everywhere = false;
};

// The names in table (search) order, upper case; entry i is slot i + 1.
std::span<const std::string_view> StringVariableNames();  // 19 named slots
std::span<const std::string_view> DirectoryVariableNames();
std::span<const std::string_view> NumberVariableNames();
std::span<const std::string_view> YesNoVariableNames();

// Lookups by name: compared without regard to case and surrounding blanks (runs of
// blanks reduced to one). The slot is 1-based; nothing when the name is not in the table.
std::optional<int> StringVariableSlot(std::string_view name);     // 1..19
std::optional<int> NumberVariableSlot(std::string_view name);     // 1..22
std::optional<int> DirectoryVariableSlot(std::string_view name);  // 1..10
std::optional<int> YesNoVariableSlot(std::string_view name);      // 1..20

// Values by slot (1-based; the caller has a slot from a lookup or a constant above).
const std::string& StringValue(const Variables& vars, int slot);
const std::string& DirectoryValue(const Variables& vars, int slot);
const std::string& NumberValue(const Variables& vars, int slot);
char YesNoValue(const Variables& vars, int slot);
// Setters cut the text at the variable's width.
void SetStringValue(Variables& vars, int slot, std::string_view text);
void SetDirectoryValue(Variables& vars, int slot, std::string_view text);
void SetNumberValue(Variables& vars, int slot, std::string_view text);
void SetYesNoValue(Variables& vars, int slot, char value);

// The value of a string, command-line or directory variable named by word, or nothing
// when the word names none of them.
std::optional<std::string> TextVariableValue(const Variables& vars, std::string_view word);

// BootDriveLetter: the override when one was given, else the detected boot drive; upper
// case. '\0' when neither is known.
char BootDriveLetter(const Variables& vars);
// Sets the boot drive override (the [BootDrive] assignment, a dialog field, the boot drive
// question); '\0' is ignored.
void SetBootDrive(Variables& vars, char letter);
bool BootDriveGiven(const Variables& vars);

// Sets [INSTALLATIONDIRECTORY] (upper-cased, doubled backslashes reduced, cut at 80) and
// takes InstallationDrive from its first character. An empty path clears the directory
// and leaves InstallationDrive as it is.
void SetInstallationDirectory(Variables& vars, std::string_view path);

// Start values that come from the machine and the command line: [COMMANDLINE0] := the
// program's own path (empty before DOS 3.0, the caller passes ""), [COMMANDLINE1..9] :=
// arguments 1..9 and the unnamed slot 20 := argument 10; the detected boot drive := the
// first character of COMSPEC, upper-cased.
void InitVariables(Variables& vars, const vpc::VirtualPc& pc, std::string_view program_path,
                   std::span<const std::string> arguments);

}  // namespace kvx
