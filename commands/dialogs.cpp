// TEXTBOX, DIALOG and POPUP: the block lines, the DIALOG types with their initial values,
// field lengths, answers and re-asking.
#include <optional>
#include <string>
#include <vector>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "core/variables.h"
#include "engine/script_store.h"
#include "platform/drives.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/dialogs.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr std::string_view kPressKeyWord = "PRESSAKEY";
constexpr std::string_view kInstallationDirectoryWord = "[INSTALLATIONDIRECTORY]";
constexpr std::string_view kBootDriveWord = "[BOOTDRIVE]";
constexpr std::string_view kInstallFromDriveWord = "[INSTALLFROMDRIVE]";
constexpr std::string_view kPopupKeyword = "POPUP";
constexpr std::string_view kEndTextbox = "ENDTEXTBOX";
constexpr std::string_view kEndDialog = "ENDDIALOG";

// The dialog targets of word 2.
enum class DialogTarget : uint8_t {
    Kind,  // a press-a-key dialog or a message kind given as a number: nothing stored
    YesNo,
    Number,
    Directory,
    String,
    InstallationDirectory,
    BootDrive,
    InstallFromDrive,
};

struct DialogType {
    DialogTarget target = DialogTarget::Kind;
    MessageKind kind = MessageKind::PressKey;
    int slot = 0;          // the variable's slot
    int field_length = 0;  // 0: left to MessageWindow
    // Kind Pause: the number given, in milliseconds.
    uint32_t pause_ms = 0;
};

// For kinds 3 and 5: the first word from word 3 on that reads as a whole number below 256.
int FieldLengthFromWords(const StatementWords& words) {
    for (int n = 3; n <= words.count; ++n) {
        if (TrimBlanks(words[n]).empty()) continue;
        const NumberReading reading = ReadNumber(words[n]);
        if (reading.ok() && reading.value >= 0 && reading.value <= kMaxFieldLengthWord)
            return reading.value;
    }
    return 0;
}

DialogType DecideDialogType(Run& run) {
    const std::string& word = run.words[2];
    DialogType type;
    if (TrimBlanks(word).empty() || SameScriptText(word, kPressKeyWord)) return type;
    if (SameScriptText(word, kInstallationDirectoryWord)) {
        type.target = DialogTarget::InstallationDirectory;
        type.kind = MessageKind::Path;
    } else if (SameScriptText(word, kBootDriveWord)) {
        type.target = DialogTarget::BootDrive;
        type.kind = MessageKind::Char;
        type.field_length = kDriveFieldChars;
        return type;
    } else if (SameScriptText(word, kInstallFromDriveWord)) {
        type.target = DialogTarget::InstallFromDrive;
        type.kind = MessageKind::Char;
        type.field_length = kDriveFieldChars;
        return type;
    } else if (auto slot = YesNoVariableSlot(word)) {
        type.target = DialogTarget::YesNo;
        type.kind = MessageKind::YesNo;
        type.slot = *slot;
        return type;
    } else if (auto slot = NumberVariableSlot(word)) {
        type.target = DialogTarget::Number;
        type.kind = MessageKind::Text;
        type.slot = *slot;
        type.field_length = kNumberFieldChars;
        return type;
    } else if (auto slot = DirectoryVariableSlot(word)) {
        type.target = DialogTarget::Directory;
        type.kind = MessageKind::Path;
        type.slot = *slot;
    } else if (auto slot = StringVariableSlot(word)) {
        type.target = DialogTarget::String;
        type.kind = MessageKind::Text;
        type.slot = *slot;
    } else if (const NumberReading reading = ReadNumber(word); reading.ok() && reading.value >= 0) {
        type.kind = MessageKindOfNumber(reading.value);
        if (type.kind == MessageKind::Pause) type.pause_ms = static_cast<uint32_t>(reading.value);
    } else if (TrimBlanks(word).starts_with('@')) {
        // A word that begins like a position but is not one of the options is no type.
        return type;
    } else {
        ScriptError(run, kInvalidDialogTypeError);
    }
    if (type.kind == MessageKind::Path || type.kind == MessageKind::Text)
        type.field_length = FieldLengthFromWords(run.words);
    return type;
}

std::string LetterText(char letter) {
    return letter == '\0' ? std::string() : std::string(1, UpperAscii(letter));
}

// Step 3's initial value for the field, into DialogAnswer.
void SetInitialAnswer(Run& run, const DialogType& type) {
    Variables& vars = run.vars;
    std::string& answer = run.dialogs.answer;
    switch (type.target) {
        case DialogTarget::Kind:
            answer.clear();
            break;
        case DialogTarget::YesNo:
            answer.assign(1, YesNoValue(vars, type.slot));
            break;
        case DialogTarget::Number:
            answer = NumberValue(vars, type.slot);
            break;
        case DialogTarget::Directory:
            answer = DirectoryValue(vars, type.slot);
            break;
        case DialogTarget::String:
            answer = StringValue(vars, type.slot);
            break;
        case DialogTarget::InstallationDirectory:
            answer = vars.installation_directory;
            break;
        case DialogTarget::BootDrive:
            answer = LetterText(BootDriveLetter(vars));
            break;
        case DialogTarget::InstallFromDrive:
            answer = LetterText(vars.install_from_drive);
            // The source is read from that drive's root from now on.
            if (!answer.empty()) run.start.source_directory = answer + ":";
            break;
    }
}

// A drive letter answer: A to Z of a drive that is present; else the message is shown.
std::optional<char> AcceptedDriveLetter(Run& run, const std::string& answer) {
    const std::string letter =
        answer.empty() ? std::string() : std::string(1, UpperAscii(answer[0]));
    if (!letter.empty() && letter[0] >= 'A' && letter[0] <= 'Z' && !DriveIsAbsent(run, letter[0]))
        return letter[0];
    ShortMessage(run, "Drive " + letter + " is invalid or not present.  Try again.",
                 ShortKind::PressKey);
    return std::nullopt;
}

// Step 5: stores the answer; false when it was rejected and the dialog is to be shown again.
bool StoreAnswer(Run& run, const DialogType& type) {
    Variables& vars = run.vars;
    const std::string& answer = run.dialogs.answer;
    switch (type.target) {
        case DialogTarget::Kind:
            return true;
        case DialogTarget::YesNo:
            if (!answer.empty()) SetYesNoValue(vars, type.slot, UpperAscii(answer[0]));
            return true;
        case DialogTarget::Number:
            if (!ReadNumber(answer).ok()) {
                ShortMessage(run, kInvalidNumberText, ShortKind::PressKey);
                return false;
            }
            SetNumberValue(vars, type.slot, answer);  // as typed
            return true;
        case DialogTarget::Directory:
            SetDirectoryValue(vars, type.slot, answer);
            return true;
        case DialogTarget::String:
            SetStringValue(vars, type.slot, answer);
            return true;
        case DialogTarget::InstallationDirectory:
            SetInstallationDirectory(vars, answer);
            if (!vars.installation_directory.empty()) SetClusterDrive(run, vars.installation_drive);
            return true;
        case DialogTarget::BootDrive: {
            const std::optional<char> letter = AcceptedDriveLetter(run, answer);
            if (!letter) return false;
            SetBootDrive(vars, *letter);
            return true;
        }
        case DialogTarget::InstallFromDrive: {
            const std::optional<char> letter = AcceptedDriveLetter(run, answer);
            if (!letter) return false;
            vars.install_from_drive = *letter;
            run.start.source_directory = std::string(1, *letter) + ":";
            return true;
        }
    }
    return true;
}

// TEXTBOX [options] ... ENDTEXTBOX
void TextboxStatement(Run& run) {
    ClearMessageLines(run.messages.lines);
    const WindowOptions options = ReadWindowOptions(run, run.words);
    const std::vector<std::string> lines = ReadBlockLines(run, kEndTextbox);
    FillMessageLines(run, lines);
    const MessageWindowSpec spec = SpecFromOptions(run, options, MessageKind::Persistent);
    kit::WindowHandle handle{};
    std::string result;
    MessageWindow(run, handle, spec, result);
    // The box is no PersistentWindow: nothing erases it but a redraw of the screen.
    run.messages.persistent = PersistentRect{};
}

// DIALOG [type] [options] [field length] ... ENDDIALOG
void DialogStatement(Run& run) {
    ClearMessageLines(run.messages.lines);
    const WindowOptions options = ReadWindowOptions(run, run.words);
    // The type is decided while the DIALOG line is current, so its error names that line.
    const DialogType type = DecideDialogType(run);
    const std::vector<std::string> lines = ReadBlockLines(run, kEndDialog);
    MessageWindowSpec spec = SpecFromOptions(run, options, type.kind);
    spec.field_length = type.field_length;
    spec.pause_ms = type.pause_ms;
    if (type.kind == MessageKind::Path) spec.path_check = DialogPathCheck;
    for (;;) {
        SetInitialAnswer(run, type);
        FillMessageLines(run, lines);
        MessageWindow(run, run.dialogs.window, spec, run.dialogs.answer);
        if (StoreAnswer(run, type)) return;
    }
}

// POPUP text
void PopupStatement(Run& run) {
    const std::string& statement = run.statement_text;
    const size_t after = kPopupKeyword.size() + 1;
    const std::string text =
        statement.size() > after ? std::string(TrimBlanks(statement.substr(after))) : "";
    if (text.empty()) return;
    ShortMessage(run, text, ShortKind::PressKey);
}

constexpr CommandRow kDialogRows[] = {
    {"TEXTBOX", TextboxStatement},
    {"DIALOG", DialogStatement},
    {"POPUP", PopupStatement},
};

}  // namespace

std::span<const CommandRow> DialogRows() {
    return kDialogRows;
}

}  // namespace kvx
