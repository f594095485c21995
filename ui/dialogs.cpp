// Dialogs, text boxes and pop-ups: window options, block lines, the DIALOG types with their
// initial values, field lengths, answers and re-asking, TEXTBOX and POPUP, and the keyword
// rows of these commands and of the menu commands.
#include "ui/dialogs.h"

#include <algorithm>
#include <string>

#include "engine/command_table.h"
#include "text/numbers.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/script_store.h"
#include "core/variables.h"
#include "platform/drives.h"
#include "ui/directory_name.h"
#include "ui/menu.h"
#include "ui/screen_settings.h"
#include "text/ascii.h"

namespace kvx {

namespace {

// The opening bracket belongs to the prefix, so what follows the prefix begins directly with the x
// value.
constexpr std::string_view kPositionPrefix = "@XY(";
constexpr std::string_view kHeaderWord = "USEHEADER";
constexpr std::string_view kPressKeyWord = "PRESSAKEY";
constexpr std::string_view kInstallationDirectoryWord = "[INSTALLATIONDIRECTORY]";
constexpr std::string_view kBootDriveWord = "[BOOTDRIVE]";
constexpr std::string_view kInstallFromDriveWord = "[INSTALLFROMDRIVE]";
constexpr std::string_view kColourSeparator = "ON";
constexpr std::string_view kPopupKeyword = "POPUP";
constexpr std::string_view kEndTextbox = "ENDTEXTBOX";
constexpr std::string_view kEndDialog = "ENDDIALOG";

// One value of a position word: CENTER, CENTERIT and WHERENOW or a whole number.
std::optional<int> PositionValue(std::string_view text) {
    const std::string upper = UpperCase(TrimBlanks(text));
    if (upper == "CENTER" || upper == "CENTERIT") return kPositionCentre;
    if (upper == "WHERENOW") return kPositionCursor;
    // An empty value reads as the number 0, which centres.
    if (upper.empty()) return 0;
    const NumberReading reading = ReadNumber(upper);
    if (!reading.ok()) return std::nullopt;
    return reading.value;
}

bool PositionInRange(int value, int max) {
    // The two special values stand for a place still to be worked out, so they pass before the
    // numeric limits are applied.
    if (value == kPositionCentre || value == kPositionCursor) return true;
    return value >= 0 && value <= max;
}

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
    // Runs before each showing, also after a rejected answer, so the field then offers the stored
    // value again and not the bad input.
    Variables& vars = run.vars;
    std::string& answer = run.dialogs.answer;
    switch (type.target) {
        case DialogTarget::Kind:
            // The answer is kept in the run between dialogs, so without this the text of an
            // earlier dialog would still be in it.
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
            // This case also changes the run before the user has answered: a stored D puts "D" in
            // the field and makes the source directory "D:". With no letter stored the source
            // directory is left as it is.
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

MessageWindowSpec SpecFromOptions(const Run& run, const WindowOptions& options, MessageKind kind) {
    MessageWindowSpec spec;
    spec.x = options.position.x;
    spec.y = options.position.y;
    spec.width = 0;
    // A colour given in the statement goes before the popup attribute, which is read now, so a
    // SETPOPUPATTRTO carried out earlier in the script takes effect.
    spec.attr = options.AttrOr(run.screen_settings.popup_attr);
    spec.header = options.header;
    spec.skip_allowed = false;
    spec.kind = kind;
    return spec;
}

}  // namespace

// ---- options ----

std::optional<WindowPosition> ReadPositionWord(Run& run, std::string_view word) {
    // A word without the prefix is simply no position and gives no value; a word with the prefix
    // but a bad form is an error. ReadWindowOptions can therefore offer any word to this function.
    const std::string upper = UpperCase(word);
    if (!upper.starts_with(kPositionPrefix)) return std::nullopt;
    // The views below point into the string upper, which must stay alive and unchanged until both
    // values have been read.
    const std::string_view inside = std::string_view(upper).substr(kPositionPrefix.size());
    const size_t comma = inside.find(',');
    if (!inside.ends_with(')') || comma == std::string_view::npos)
        ScriptError(run, kXyPositionError);
    const std::string_view x_text = inside.substr(0, comma);
    // The 2 stands for the comma and the closing bracket. For "10,CENTER)" the comma is at 2 and
    // the size is 10, so y starts at 3 and is 6 characters long: CENTER.
    const std::string_view y_text = inside.substr(comma + 1, inside.size() - comma - 2);
    // A second comma would be read as a thousands separator of y.
    if (y_text.find(',') != std::string_view::npos) ScriptError(run, kXyPositionError);
    const std::optional<int> x = PositionValue(x_text);
    const std::optional<int> y = PositionValue(y_text);
    // The values are read through the optionals after this test, which relies on ScriptError not
    // returning.
    if (!x || !y || !PositionInRange(*x, kMaxPositionX) || !PositionInRange(*y, kMaxPositionY))
        ScriptError(run, kXyPositionError);
    WindowPosition position;
    // Zero means centred, so @XY(0,5) and @XY(,5) both give a centred window at y 5.
    position.x = *x == 0 ? kPositionCentre : *x;
    position.y = *y == 0 ? kPositionCentre : *y;
    return position;
}

bool IsColourWord(std::string_view word) {
    const std::string upper = UpperCase(word);
    // Only the form with ON counts as an option. A hex pair such as 1F has no separator and stays
    // an ordinary word, which could be a field length or a type.
    const size_t on = upper.find(kColourSeparator);
    // Text is needed on both sides: in WHITEON the separator is at 5 and ends at 7, the size of
    // the word, so it is no colour word.
    if (on == std::string::npos || on == 0 || on + kColourSeparator.size() >= upper.size())
        return false;
    // Both halves must be colour names: the parse fails only on equal colours then.
    const ColourParse parse = ParseColourString(upper, false);
    // Equal colours still count as a colour word. ReadWindowOptions then passes the word to
    // ReadColourString with equal colours not allowed, instead of leaving it among the other
    // words.
    return parse.error == ColourError::None || parse.error == ColourError::SameColours;
}

// Takes the options out of the words as it reads them, so they may stand in any order and what
// remains, such as the type and field length, can be found by its place.
WindowOptions ReadWindowOptions(Run& run, StatementWords& words, int first) {
    WindowOptions options;
    bool colour_read = false;
    int positions_read = 0;
    int n = first;
    while (n <= words.count) {
        const std::string word = words[n];
        // Only the first colour word is an option. A second one stays in the statement as an
        // ordinary word.
        if (!colour_read && IsColourWord(word)) {
            options.attr = ReadColourString(run, word, false);
            colour_read = true;
            RemoveWord(words, n);
            // The counter is not moved on after a removal, because the next word has slid into
            // place n and would otherwise be skipped.
            continue;
        }
        // Once the allowed number of positions has been read, further ones are no longer tested
        // and remain as words.
        if (positions_read < kMaxPositionWords) {
            if (const std::optional<WindowPosition> position = ReadPositionWord(run, word)) {
                if (positions_read == 0)
                    options.position = *position;
                else
                    options.second = *position;
                ++positions_read;
                RemoveWord(words, n);
                continue;
            }
        }
        if (SameScriptText(word, kHeaderWord)) {
            // The word after USEHEADER is taken whatever it looks like, so a header such as
            // WHITEONBLUE is not read as a colour.
            options.header = words[n + 1].substr(0, kWindowHeaderMaxChars);
            // Both calls name the same place: the first removes the keyword, and the header text
            // then moves into n and is removed by the second.
            RemoveWord(words, n);
            RemoveWord(words, n);
            continue;
        }
        ++n;
    }
    return options;
}

// ---- block lines ----

std::vector<std::string> ReadBlockLines(Run& run, std::string_view end_word) {
    std::vector<std::string> lines;
    ScriptStore& store = run.store;
    for (;;) {
        // Advancing first leaves the opening statement out of the block. On return the current
        // line is the end word, so the script goes on after it and the block lines are not carried
        // out as statements.
        Advance(run);
        // Past the last line: the next step stops with "advancing past end of script".
        if (store.current_line > store.line_count) Advance(run);
        // Only the beginning is compared, so an end word followed by other text still closes the
        // block.
        if (ComparisonForm(StoredLine(store, store.current_line)).starts_with(end_word))
            return lines;
        lines.push_back(LineText(run, store.current_line, 1));
    }
}

void FillMessageLines(Run& run, const std::vector<std::string>& lines) {
    MessageLines& slots = run.messages.lines;
    // Without the clearing, a short block would show leftover lines of a longer message below its
    // own.
    ClearMessageLines(slots);
    // Lines beyond the shown slots are dropped without an error. The slots count from 1, so
    // lines[0] goes to slot 1.
    const size_t shown = std::min(lines.size(), static_cast<size_t>(kMessageShownSlots));
    for (size_t i = 0; i < shown; ++i) {
        std::string text = lines[i].substr(0, kMessageSlotMaxChars);
        slots[static_cast<int>(i) + 1] = std::move(text);
    }
}

std::optional<std::string> DialogPathCheck(Run&, const std::string& path) {
    // DirectoryNameCheck reports success as an empty text, while the window's check expects no
    // value for it. The run is not needed here but belongs to the signature.
    std::string message = DirectoryNameCheck(path);
    if (message.empty()) return std::nullopt;
    return message;
}

// ---- commands ----

// TEXTBOX [options] ... ENDTEXTBOX
void TextboxStatement(Run& run) {
    // Reading the block moves the current line and the options leave run.words, so both are done
    // once, in this order, before the window is described.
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
    const std::string text = statement.size() > after ? std::string(TrimBlanks(statement.substr(after))) : "";
    if (text.empty()) return;
    ShortMessage(run, text, ShortKind::PressKey);
}

namespace {

// Ties each keyword to its handler. The two menu statements are listed here although their
// handlers are declared with the menu code.
constexpr CommandRow kDialogRows[] = {
    {"TEXTBOX", TextboxStatement},
    {"DIALOG", DialogStatement},
    {"POPUP", PopupStatement},
    {"GETMENUCHOICE", GetMenuChoiceStatement},
    {"SETCHECKMARKS", SetCheckMarksStatement},
};

}  // namespace

std::span<const CommandRow> DialogCommandRows() {
    // The span points at a table with static lifetime, so callers may keep it without copying the
    // rows.
    return kDialogRows;
}

}  // namespace kvx
