// Dialogs, text boxes and pop-ups: the window options of a command line (colour word,
// @XY position, USEHEADER), the message lines of a block and the path check of dialog
// fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui_state.h"
#include "text/words.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

namespace kvx {

struct Run;

inline constexpr size_t kWindowHeaderMaxChars = 80;
inline constexpr int kMaxPositionX = 80;
inline constexpr int kMaxPositionY = 25;
inline constexpr int kMaxPositionWords = 2;      // the second is used only by RUN
inline constexpr int kNumberFieldChars = 9;      // DIALOG on a number variable
inline constexpr int kDriveFieldChars = 1;       // DIALOG [BOOTDRIVE], [INSTALLFROMDRIVE]
inline constexpr int kMaxFieldLengthWord = 255;  // a field length word is below 256

inline constexpr std::string_view kXyPositionError = "dialog/menu xy position";
inline constexpr std::string_view kInvalidDialogTypeError = "invalid dialog type";
inline constexpr std::string_view kInvalidNumberText =
    "Invalid number.  Please enter again (digits only).";

// A window position of the options: 255 centred, 254 the cursor position.
struct WindowPosition {
    int x = kPositionCentre;
    int y = kPositionCentre;
};

// The window options read from a command line.
struct WindowOptions {
    std::optional<uint8_t> attr;           // the colour word; none: the popup attribute
    WindowPosition position{};             // the first @XY word; centred without one
    std::optional<WindowPosition> second;  // the second @XY word (RUN's program window)
    std::string header = "NONE";           // USEHEADER's word; "NONE": no header
    // The attribute the options give in this run: the colour word, else the popup attribute.
    uint8_t AttrOr(uint8_t popup_attr) const { return attr.value_or(popup_attr); }
};

// Reads a position word "@XY(x,y)" (prefix in any case; CENTER, CENTERIT, WHERENOW and
// whole numbers). Nothing when the word is not a position word at all; a position word
// whose values are not numbers or lie outside the screen is the script error
// "dialog/menu xy position". A value of 0 means centred.
std::optional<WindowPosition> ReadPositionWord(Run& run, std::string_view word);
// Whether a word is of the form FOREGROUND + "ON" + BACKGROUND in colour names.
bool IsColourWord(std::string_view word);
// Reads and removes the window options from words first .. count: the first colour word,
// up to two position words and USEHEADER with its word. The words after a removed one
// move down, so what follows the options is read as if the options were not there.
WindowOptions ReadWindowOptions(Run& run, StatementWords& words, int first = 2);

// Empties MessageLines and puts the lines into slots 1 to 24 (later lines are dropped).
void FillMessageLines(Run& run, const std::vector<std::string>& lines);

// The path check of kind-3 dialog fields (DirectoryNameCheck).
std::optional<std::string> DialogPathCheck(Run& run, const std::string& path);

// The message window spec of a TEXTBOX or DIALOG: the options' position, attribute and
// header, fitted to the text.
MessageWindowSpec SpecFromOptions(const Run& run, const WindowOptions& options, MessageKind kind);

}  // namespace kvx
