// Message boxes and key prompts: the MessageLines every message window shows,
// MessageWindow (inform, ask Yes/No, wait for a key, read a value, pause), ShortMessage
// (one line and a prompt in the attention colour), the key-waiting rules with QuitKey
// (Ctrl-X) and the handling of windows that cannot be opened.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ui_state.h"
#include "ui/kit/cells.h"
#include "ui/kit/keys.h"
#include "ui/kit/screen.h"
#include "ui/screen_settings.h"

namespace kvx {

struct Run;

inline constexpr int kMessageShownSlots = 24;  // slots 1 to 24 are shown
inline constexpr size_t kMessageSlotMaxChars = 255;
inline constexpr size_t kMessageLineMaxChars = 73;  // longer: first 70 + "..."
inline constexpr size_t kMessageLineCutChars = 70;
inline constexpr size_t kMessageHeaderMaxChars = 80;
inline constexpr int kPathFieldMaxChars = 63;  // kind 3
inline constexpr int kFittedFieldChars = 25;   // a zero field length when fitting
inline constexpr uint32_t kMinPauseMs = 200;   // kind Pause
inline constexpr int kPositionCentre = 255;    // x or y
inline constexpr int kPositionCursor = 254;    // x or y
inline constexpr size_t kShortTextMaxChars = 80;
inline constexpr size_t kShortTextLongChars = 74;  // longer: first 71 + "..."
inline constexpr size_t kShortTextCutChars = 71;
inline constexpr int kShortMessageTop = 11;
inline constexpr int kShortMessageBottom = 14;
inline constexpr int kWindowFailureRow = 12;
inline constexpr uint32_t kFrameFailurePauseMs = 2000;

inline constexpr char kYesLetter = 'Y';
inline constexpr char kNoLetter = 'N';
inline constexpr std::string_view kQuitKeyName = "<CtrlX>";

inline constexpr std::string_view kWindowFailureText = "Unable to set up window.";
inline constexpr std::string_view kFrameFailureText = "Failure in setting up window.";

// MessageWindow kinds.
enum class MessageKind : int {
    Open = 0,        // no prompt, waits for nothing, stays open for the caller
    YesNo = 1,       // Y or N
    PressKey = 2,    // any key
    Path = 3,        // a directory path typed in a field
    Char = 4,        // one character in a one-character field
    Text = 5,        // free text in a field
    Persistent = 6,  // drawn as the PersistentWindow, stays on screen
    Pause = 7,       // shown for MessageWindowSpec::pause_ms, then removed
};

// Scripts give a kind as a number: 0 to 6 name the kinds above, and this or more is a
// pause of that many milliseconds.
inline constexpr int32_t kFirstPauseNumber = 7;
// The kind a script's number (0 or more) stands for; a pause keeps the number as its time.
inline constexpr MessageKind MessageKindOfNumber(int32_t number) {
    return number >= kFirstPauseNumber ? MessageKind::Pause : static_cast<MessageKind>(number);
}

// A directory path check for kind 3: the message to show, or nothing when the path is fine.
using PathCheck = std::optional<std::string> (*)(Run& run, const std::string& path);

struct MessageWindowSpec {
    int x = kPositionCentre;      // 0 or 255 centre, 254 cursor column, else left column
    int y = kPositionCentre;      // 255 centre, 0 or 254 cursor row, else top row
    int width = 0;                // 0: fit to the text, else wrap at this width
    uint8_t attr = 0x3F;          // usually the popup attribute
    std::string header = "NONE";  // "NONE" (any case): no header
    bool skip_allowed = false;    // kind 2: "or <Esc> to skip."
    MessageKind kind = MessageKind::PressKey;
    int field_length = 0;
    bool keep_contents = true;
    PathCheck path_check = nullptr;   // kind 3 only; null: every path is accepted
    uint32_t pause_ms = kMinPauseMs;  // kind Pause only: how long it stays (at least kMinPauseMs)
    // Kinds 1 to 5: the program answers for the user. The window is shown for
    // kAnsweredShowMs (headless: a snapshot with the reason kAnsweredWhy) and the answer
    // is the incoming value of result.
    bool answered_for_user = false;
};

inline constexpr uint32_t kAnsweredShowMs = 1000;
inline constexpr std::string_view kAnsweredWhy = "auto";

// One prepared line as written in the window's interior: row and column inside it and
// the text already cut to the room left on the row.
struct PlacedMessageLine {
    int row = 1;
    int col = 1;
    std::string text;
    bool operator==(const PlacedMessageLine&) const = default;
};

// The bracketed field of kinds 3 to 5, in interior positions: "[" at bracket_col, the
// value from bracket_col + 1 on for length characters, "]" after it.
struct MessageField {
    int row = 1;
    int bracket_col = 1;
    int length = 0;
    bool operator==(const MessageField&) const = default;
};

// Where a message window goes and what it shows, worked out before anything is drawn.
struct MessageLayout {
    MessageLines lines{};    // the slots after cutting, wrapping and adding the prompt
    std::string header;      // the header shown; empty: none
    int text_width = 0;      // the width the text was fitted or wrapped to, with padding
    kit::Rect frame{};       // the frame's corners on the screen
    int interior_width = 0;  // columns inside the frame
    std::vector<PlacedMessageLine> placed;  // the non-empty slots on the interior rows
    std::optional<MessageField> field;      // kinds 3 to 5
    // Kind 6: where the cursor goes afterwards, at the start of the row below the frame
    // inside the output window. Other kinds leave the cursor where it was.
    std::optional<std::pair<int, int>> cursor_after;  // column, row
};

// The pure layout step of MessageWindow: prepares slots 1 to 24 (cutting, wrapping, the
// prompt), sizes and places the window as its MessageWindowSpec says (centred on the
// screen or from the cursor) and places each line by its marker. output is the output window a
// kind-6 window leaves the cursor in.
MessageLayout LayOutMessageWindow(const MessageWindowSpec& spec, const MessageLines& lines,
                                  const kit::Rect& output, const kit::CursorState& cursor);

// Empties all 25 slots.
void ClearMessageLines(MessageLines& lines);
bool BlankSlot(std::string_view text);

// Shows slots 1 to 24 in a framed window and waits as the kind says. result is the
// incoming value of a field and receives the answer (kinds 1 to 5). A window that cannot
// be made ends the run through WindowFailure. Sets MessageEscaped.
void MessageWindow(Run& run, kit::WindowHandle& handle, const MessageWindowSpec& spec,
                   std::string& result);
// The common case: the run's popup attribute, centred, fitted.
MessageWindowSpec PopupMessage(const Run& run, MessageKind kind);

enum class ShortKind : uint8_t {
    YesNo = 1,      // Y or N
    PressKey = 2,   // any key
    OneMoment = 3,  // returns at once, the window stays as OneMomentWindow
    Answer = 4,     // any key but Esc
};

// One line and a prompt, rows 11 to 14, in the attention attribute. Returns the answer
// (also kept as ShortMessageAnswer); 0 for kind 3.
uint8_t ShortMessage(Run& run, std::string_view text, ShortKind kind);
// Removes the OneMomentWindow of a ShortMessage kind 3.
void CloseOneMoment(Run& run);

// How long the "One moment, please..." notice of a long command stays after its work.
inline constexpr uint32_t kOneMomentNoticePauseMs = 400;

// The "One moment, please..." notice for the length of a command's work on a long list.
// Close (or the destructor) pauses and removes it. When the run ends inside the work (a
// script error, the quit key), the notice stays on screen as it was when the end came.
class OneMomentNotice {
  public:
    OneMomentNotice(Run& run, bool show);
    ~OneMomentNotice();
    OneMomentNotice(const OneMomentNotice&) = delete;
    OneMomentNotice& operator=(const OneMomentNotice&) = delete;
    void Close();

  private:
    Run& run_;
    int exceptions_ = 0;
    kit::WindowHandle handle_{};
    bool shown_ = false;
};

// QuitInstallation with confirmation, the quit-key rule of fields and prompts: asks "Please
// confirm that you wish to quit installing." and returns on No; on Yes the run ends
// (QuitRequested).
void AskQuit(Run& run);

// A set of the characters a prompt accepts.
using KeySet = std::bitset<256>;
KeySet AnyKey();
KeySet KeysOf(std::string_view chars);

// FlushKeyboard, read, upper-case; QuitKey asks the quit confirmation; an extended key is
// dropped (its scan code equal to QuitKey's value asks the confirmation when quit_check is
// on); repeats until an allowed character comes.
uint8_t WaitForKey(Run& run, const KeySet& allowed, bool quit_check);
// Reads and drops keys while any are waiting.
void FlushKeyboard(Run& run);
// FlushKeyboard, read a key, upper-cased.
uint8_t ReadOneKey(Run& run);
// " Press a key to continue or <CtrlX> to quit." centred or at the cursor, then waits
// for one key; QuitKey asks the quit confirmation.
void PressKeyOrQuit(Run& run, bool centred);
// Writes text centred in the current output window, with a line end when asked.
void WriteCentred(Run& run, std::string_view text, bool new_line);

enum class FrameFailure : uint8_t {
    EndRun = 0,  // WindowFailure (does not return)
    Report = 1,  // "Failure in setting up window.", 2000 ms, return false
    Ignore = 2,  // return true
};

// Makes and shows a framed, cleared window in the attribute (window, frame and header);
// a header of "None" (any case) means none.
bool OpenMessageFrame(Run& run, kit::WindowHandle& handle, const kit::Rect& rect, uint8_t attr,
                      bool keep_contents, FrameFailure failure, std::string_view header);
// Redraws the main screen, writes "Unable to set up window." on row 12, waits for a key
// and ends the run.
[[noreturn]] void WindowFailure(Run& run);
// "Please close drive X's door or check the media." as ShortMessage kind 2; sets
// DriveDoorOpenFlag.
void DoorMessage(Run& run, char drive);
// The same for the drive of the last critical DOS error (the record is not cleared).
void DoorMessage(Run& run);

// Helpers shared with the screen settings and tests.
// (a + b/2) rounding: the nearest integer of num / den with halves going up (num >= 0).
int HalfUp(int num, int den);

}  // namespace kvx
