// The key script of headless runs and the screen log they write.
// Key script: whitespace-separated tokens, "#" comments, "text", <Name> keys, bare single
// characters, <Media A n> and <Door A open|closed>; a leading "!" presses a key ahead.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.h"
#include "ui/kit/backend.h"
#include "ui/kit/cells.h"
#include "ui/kit/keys.h"

namespace kvx::kit {

struct KeyScriptItem {
    enum class Kind : uint8_t { Key, Media };
    Kind kind = Kind::Key;
    KeyCode key = kNoKey;  // for Key
    bool ahead = false;    // written with a leading "!": pressed ahead, seen by polls
    MediaAction media{};   // for Media (Insert or Door)
    int line = 0;          // 1-based line of the token in the script
};

struct KeyScript {
    std::vector<KeyScriptItem> items;
};

// Why the parser refused a token.
enum class KeyScriptErrorCode : uint8_t {
    BadEscape,          // a backslash in text not followed by " or backslash
    UnmappedCharacter,  // a character in text that no key types
    UnterminatedText,   // text without its closing quote on the same line
    UnknownKey,         // a <Name> that names no key
    BadToken,           // anything else the grammar does not accept
};

// A refused token: where.line is its 1-based line; message names the line and the token,
// as in "key script line 3: unknown key \"<Foo>\"".
using KeyScriptInputError = text::InputError<KeyScriptErrorCode>;
using KeyScriptResult = text::Result<KeyScript, KeyScriptInputError>;

// Exit status of the program when the key script cannot be used.
inline constexpr int kExitBadKeyScript = 126;

// Parses a whole key script; the first refused token is the error. Throws nothing for
// bad input.
KeyScriptResult ParseKeyScript(std::string_view text);

// The key for a name written between < and > ("Enter", "F5", "CtrlX", ...), compared
// without regard to case; kNoKey when the name is unknown.
KeyCode KeyForName(std::string_view name);

// One snapshot in the screen log format: "=== screen N: why ===", 25 lines of 80 UTF-8
// characters (trailing blanks kept), then with attrs 25 lines of 80 two-digit hex
// attributes. Every line ends with "\n".
std::string FormatSnapshot(const Grid& grid, int number, std::string_view why, bool attrs);

// Appends numbered snapshots to a stream (which may be null: nothing is written).
struct ScreenLog {
    std::ostream* out = nullptr;
    bool attrs = false;
    int snapshots = 0;  // how many have been written
};

void WriteSnapshot(ScreenLog& log, const Grid& grid, std::string_view why);

}  // namespace kvx::kit
