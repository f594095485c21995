// Dialogs, text boxes and pop-ups: the window options of a command line (colour word, @XY
// position, USEHEADER), the message lines of a block and the path check of dialog fields.
#include "ui/dialogs.h"

#include <algorithm>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "core/variables.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/directory_name.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

constexpr std::string_view kPositionPrefix = "@XY(";
constexpr std::string_view kHeaderWord = "USEHEADER";
constexpr std::string_view kColourSeparator = "ON";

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
    if (value == kPositionCentre || value == kPositionCursor) return true;
    return value >= 0 && value <= max;
}

}  // namespace

// ---- options ----

MessageWindowSpec SpecFromOptions(const Run& run, const WindowOptions& options, MessageKind kind) {
    MessageWindowSpec spec;
    spec.x = options.position.x;
    spec.y = options.position.y;
    spec.width = 0;
    spec.attr = options.AttrOr(run.screen_settings.popup_attr);
    spec.header = options.header;
    spec.skip_allowed = false;
    spec.kind = kind;
    return spec;
}

std::optional<WindowPosition> ReadPositionWord(Run& run, std::string_view word) {
    const std::string upper = UpperCase(word);
    if (!upper.starts_with(kPositionPrefix)) return std::nullopt;
    const std::string_view inside = std::string_view(upper).substr(kPositionPrefix.size());
    const size_t comma = inside.find(',');
    if (!inside.ends_with(')') || comma == std::string_view::npos)
        ScriptError(run, kXyPositionError);
    const std::string_view x_text = inside.substr(0, comma);
    const std::string_view y_text = inside.substr(comma + 1, inside.size() - comma - 2);
    // A second comma would be read as a thousands separator of y.
    if (y_text.find(',') != std::string_view::npos) ScriptError(run, kXyPositionError);
    const std::optional<int> x = PositionValue(x_text);
    const std::optional<int> y = PositionValue(y_text);
    if (!x || !y || !PositionInRange(*x, kMaxPositionX) || !PositionInRange(*y, kMaxPositionY))
        ScriptError(run, kXyPositionError);
    WindowPosition position;
    position.x = *x == 0 ? kPositionCentre : *x;
    position.y = *y == 0 ? kPositionCentre : *y;
    return position;
}

bool IsColourWord(std::string_view word) {
    const std::string upper = UpperCase(word);
    const size_t on = upper.find(kColourSeparator);
    if (on == std::string::npos || on == 0 || on + kColourSeparator.size() >= upper.size())
        return false;
    // Both halves must be colour names: the parse fails only on equal colours then.
    const ColourParse parse = ParseColourString(upper, false);
    return parse.error == ColourError::None || parse.error == ColourError::SameColours;
}

WindowOptions ReadWindowOptions(Run& run, StatementWords& words, int first) {
    WindowOptions options;
    bool colour_read = false;
    int positions_read = 0;
    int n = first;
    while (n <= words.count) {
        const std::string word = words[n];
        if (!colour_read && IsColourWord(word)) {
            options.attr = ReadColourString(run, word, false);
            colour_read = true;
            RemoveWord(words, n);
            continue;
        }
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
            options.header = words[n + 1].substr(0, kWindowHeaderMaxChars);
            RemoveWord(words, n);
            RemoveWord(words, n);
            continue;
        }
        ++n;
    }
    return options;
}

// ---- message lines ----

void FillMessageLines(Run& run, const std::vector<std::string>& lines) {
    MessageLines& slots = run.messages.lines;
    ClearMessageLines(slots);
    const size_t shown = std::min(lines.size(), static_cast<size_t>(kMessageShownSlots));
    for (size_t i = 0; i < shown; ++i) {
        std::string text = lines[i].substr(0, kMessageSlotMaxChars);
        slots[static_cast<int>(i) + 1] = std::move(text);
    }
}

std::optional<std::string> DialogPathCheck(Run&, const std::string& path) {
    std::string message = DirectoryNameCheck(path);
    if (message.empty()) return std::nullopt;
    return message;
}

}  // namespace kvx
