// The key script parser and the screen log writer.
#include "ui/kit/keyscript.h"
#include "text/ascii.h"

#include <array>
#include <cstdio>

namespace kvx::kit {

namespace {

// The largest medium number a key script may name.
constexpr int kMaxMediumNumber = 999;

struct NamedKey {
    std::string_view name;
    KeyCode key;
};

// Function keys and Ctrl letters are worked out in KeyForName instead of being listed. The array
// size must equal the number of entries: a larger one would add an entry with an empty name, which
// an empty name would then match.
constexpr std::array<NamedKey, 15> kNamedKeys{{
    {"Enter", kKeyEnter},
    {"Esc", kKeyEsc},
    {"Tab", kKeyTab},
    {"BS", kKeyBackspace},
    {"Space", kKeySpace},
    {"Up", kKeyUp},
    {"Down", kKeyDown},
    {"Left", kKeyLeft},
    {"Right", kKeyRight},
    {"Home", kKeyHome},
    {"End", kKeyEnd},
    {"PgUp", kKeyPgUp},
    {"PgDn", kKeyPgDn},
    {"Ins", kKeyIns},
    {"Del", kKeyDel},
}};

// Newline counts as a blank here, so ParseKeyScript has to test for it first to keep its line
// count.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Every refusal of the parser is made here.
KeyScriptInputError Fail(KeyScriptErrorCode code, int line, std::string_view token,
                         std::string_view why) {
    KeyScriptInputError error;
    error.code = code;
    error.where.line = static_cast<uint32_t>(line);
    error.message = "key script line " + std::to_string(line) + ": " + std::string(why) + " \"" +
                    std::string(token) + "\"";
    return error;
}

// Decodes one UTF-8 character at text[pos]; returns its length, 0 when malformed.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    // The high bits of the first byte give the length: 110 means 2, 1110 means 3, 11110 means 4. A
    // continuation byte (10xxxxxx) in first place gets 0 and is refused.
    size_t len = b0 < 0x80           ? 1
                 : (b0 >> 5) == 0x6  ? 2
                 : (b0 >> 4) == 0xE  ? 3
                 : (b0 >> 3) == 0x1E ? 4
                                     : 0;
    // Must come before the loop below, which reads len bytes without looking at the end of the
    // text.
    if (len == 0 || pos + len > text.size()) return 0;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b >> 6) != 0x2) return 0;
        // Each further byte adds six bits: E2 94 80 goes from 0x2 to 0x94 to 0x2500.
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

// The CP437 key for the character at text[pos]; its UTF-8 length in `len`, -1 if none.
int CharKeyAt(std::string_view text, size_t pos, size_t& len) {
    char32_t cp = 0;
    len = DecodeUtf8(text, pos, cp);
    if (len == 0) return -1;
    return UnicodeToCp437(cp);
}

KeyScriptItem KeyItem(KeyCode key, bool ahead, int line) {
    KeyScriptItem item;
    item.kind = KeyScriptItem::Kind::Key;
    item.key = key;
    item.ahead = ahead;
    item.line = line;
    return item;
}

// The words are views into s, so they last only as long as the script text does.
std::vector<std::string_view> SplitWords(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsSpace(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !IsSpace(s[i])) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// Accepts either case and stores upper case, as MediaAction expects; drive is left alone on
// failure.
bool DriveLetter(std::string_view w, char& drive) {
    if (w.size() != 1 || !IsAsciiLetter(w[0])) return false;
    drive = UpperAscii(w[0]);
    return true;
}

// <Media A n> or <Door A open|closed>; false when the words are neither.
bool MediaItem(const std::vector<std::string_view>& words, KeyScriptItem& item) {
    // The item is written only at the end, once all three words have been accepted, so a false
    // return leaves the caller's item as it was.
    if (words.size() != 3) return false;
    MediaAction action;
    if (!DriveLetter(words[1], action.drive)) return false;
    if (EqualNoCase(words[0], "Media")) {
        const std::string_view n = words[2];
        // Three digits at most keep value far from overflow. Leading zeros are accepted, so 007 is
        // medium 7, and 0 empties the drive.
        if (n.empty() || n.size() > 3) return false;
        int value = 0;
        for (char c : n) {
            if (!IsAsciiDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > kMaxMediumNumber) return false;
        action.kind = MediaAction::Kind::Insert;
        action.medium = value;
    } else if (EqualNoCase(words[0], "Door")) {
        action.kind = MediaAction::Kind::Door;
        if (EqualNoCase(words[2], "open"))
            action.door_open = true;
        else if (EqualNoCase(words[2], "closed"))
            action.door_open = false;
        else
            return false;
    } else {
        return false;
    }
    item.kind = KeyScriptItem::Kind::Media;
    item.media = action;
    return true;
}

}  // namespace

KeyCode KeyForName(std::string_view name) {
    for (const NamedKey& k : kNamedKeys)
        if (EqualNoCase(name, k.name)) return k.key;
    // No listed name starts with F, so a longer name that does is settled in this block, either as
    // a function key or as unknown.
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        int n = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            // Index 2 is the last one allowed, which limits the number to two digits.
            if (!IsAsciiDigit(name[i]) || i > 2) return kNoKey;
            n = n * 10 + (name[i] - '0');
        }
        // F12 gives n = 12, scan code 0x86 and key 0x186. F0, F01 and F13 are all unknown.
        if (n >= 1 && n <= 12 && name[1] != '0') return ExtendedKey(FunctionKeyScan(n));
        return kNoKey;
    }
    // CtrlX has five characters; the last, 0x58, is masked with 0x1F to 0x18, which is kQuitKey.
    if (name.size() == 5 && EqualNoCase(name.substr(0, 4), "Ctrl") && IsAsciiLetter(name[4]))
        return CtrlKey(name[4]);
    return kNoKey;
}

// script := { token | comment }; token := ["!"] ( '"' text '"' | "<" name ">" | char )
KeyScriptResult ParseKeyScript(std::string_view text) {
    KeyScript script;
    size_t pos = 0;
    int line = 1;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) pos = kByteOrderMark.size();
    // Each round consumes one blank, one comment or one token. A token must be followed by a blank
    // or the end of the script, so every branch that accepts one leaves pos there.
    while (pos < text.size()) {
        const char c = text[pos];
        // The one place where lines are counted. It suffices because comments stop before the
        // newline and no token may run across one.
        if (c == '\n') {
            ++line;
            ++pos;
            continue;
        }
        if (IsSpace(c)) {
            ++pos;
            continue;
        }
        // A comment starts only where a token could start: a#b is a bad token, and the # key has
        // to be typed in quotes or pressed ahead as !#.
        if (c == '#') {
            while (pos < text.size() && text[pos] != '\n') ++pos;
            continue;
        }
        // Kept in front of any "!" so that error messages quote the token as written. The end
        // found here serves bare characters only, since text and <Media A 2> may contain blanks.
        const size_t start = pos;
        size_t end = pos;
        while (end < text.size() && !IsSpace(text[end])) ++end;
        bool ahead = false;
        // A "!" before a blank or at the end of the script is the key itself. In !! the first is
        // the prefix and the second the key.
        if (c == '!' && pos + 1 < text.size() && !IsSpace(text[pos + 1])) {
            ahead = true;
            ++pos;
        }
        const char d = text[pos];

        if (d == '"') {
            // Text: every character typed; \" and \\ stand for themselves. Ends on its line.
            size_t i = pos + 1;
            std::vector<KeyScriptItem> keys;
            bool closed = false;
            // Stopping at the newline without taking it leaves closed false, which reports the
            // text as unterminated on its own line.
            while (i < text.size() && text[i] != '\n') {
                if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (text[i] == '\\') {
                    // Other escapes such as \n are refused, so Enter inside text must be written
                    // as a separate <Enter> token.
                    if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                        keys.push_back(KeyItem(static_cast<uint8_t>(text[i + 1]), ahead, line));
                        i += 2;
                        continue;
                    }
                    size_t stop = i + 1;
                    while (stop < text.size() && !IsSpace(text[stop])) ++stop;
                    return Fail(KeyScriptErrorCode::BadEscape, line,
                                text.substr(start, stop - start), "bad escape in text");
                }
                size_t len = 0;
                const int key = CharKeyAt(text, i, len);
                if (key < 0) {
                    // A malformed character has length 0; one byte of it is then quoted so that
                    // the message still shows where the text went wrong.
                    return Fail(KeyScriptErrorCode::UnmappedCharacter, line,
                                text.substr(start, (len == 0 ? i + 1 : i + len) - start),
                                "character without a key in text");
                }
                // The key is a CP437 byte below 0x100, so it cannot be mistaken for an extended
                // key.
                keys.push_back(KeyItem(static_cast<KeyCode>(key), ahead, line));
                i += len;
            }
            if (!closed) {
                return Fail(KeyScriptErrorCode::UnterminatedText, line,
                            text.substr(start, i - start), "unterminated text");
            }
            // Refuses anything glued to the closing quote, as in "ab"c, and quotes the whole run
            // in the error.
            if (i < text.size() && !IsSpace(text[i])) {
                size_t stop = i;
                while (stop < text.size() && !IsSpace(text[stop])) ++stop;
                return Fail(KeyScriptErrorCode::BadToken, line, text.substr(start, stop - start),
                            "bad token");
            }
            // Empty text is accepted and adds no keys.
            script.items.insert(script.items.end(), keys.begin(), keys.end());
            pos = i;
            continue;
        }

        // "<" right before a blank is the bare key "<"; otherwise a name up to ">".
        if (d == '<' && pos + 1 < text.size() && !IsSpace(text[pos + 1])) {
            const size_t close = text.find('>', pos);
            const size_t eol = text.find('\n', pos);
            // Without a ">" on the same line this falls through to the bare character case, where
            // <Up is refused because "<" does not fill the token.
            if (close != std::string_view::npos && (eol == std::string_view::npos || close < eol)) {
                const std::string_view token = text.substr(start, close + 1 - start);
                const size_t after = close + 1;
                if (after < text.size() && !IsSpace(text[after])) {
                    size_t stop = after;
                    while (stop < text.size() && !IsSpace(text[stop])) ++stop;
                    return Fail(KeyScriptErrorCode::BadToken, line,
                                text.substr(start, stop - start), "bad token");
                }
                const std::string_view name = text.substr(pos + 1, close - pos - 1);
                const std::vector<std::string_view> words = SplitWords(name);
                KeyScriptItem item;
                item.line = line;
                // The comparison with name refuses padding: <Up > also splits into one word, but
                // goes on to MediaItem and ends as a bad token, as does <>.
                if (words.size() == 1 && words[0] == name) {
                    const KeyCode key = KeyForName(name);
                    if (key == kNoKey)
                        return Fail(KeyScriptErrorCode::UnknownKey, line, token, "unknown key");
                    item = KeyItem(key, ahead, line);
                } else if (!ahead && MediaItem(words, item)) {
                    item.line = line;
                } else {
                    return Fail(KeyScriptErrorCode::BadToken, line, token, "bad token");
                }
                script.items.push_back(item);
                pos = after;
                continue;
            }
        }

        // A bare single character.
        const std::string_view token = text.substr(start, end - start);
        size_t len = 0;
        const int key = CharKeyAt(text, pos, len);
        // The character must fill the whole token: ab is refused, while a single character of
        // several UTF-8 bytes passes.
        if (key < 0 || pos + len != end)
            return Fail(KeyScriptErrorCode::BadToken, line, token, "bad token");
        script.items.push_back(KeyItem(static_cast<KeyCode>(key), ahead, line));
        pos = end;
    }
    // A script with nothing but blanks and comments is valid and has no items.
    return script;
}

std::string FormatSnapshot(const Grid& grid, int number, std::string_view why, bool attrs) {
    std::string out = "=== screen " + std::to_string(number) + ": " + std::string(why) + " ===\n";
    for (int row = 1; row <= kScreenRows; ++row) {
        // Passing the address of column 1 works because the grid is row-major: the 80 cells of a
        // row lie side by side.
        out += CellsToUtf8(&CellAt(grid, 1, row), kScreenCols);
        out += '\n';
    }
    if (attrs) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (int row = 1; row <= kScreenRows; ++row) {
            for (int col = 1; col <= kScreenCols; ++col) {
                const uint8_t a = CellAt(grid, col, row).attr;
                // High digit first, so the default attribute 0x07 is written as 07.
                out += kHex[a >> 4];
                out += kHex[a & 0xF];
            }
            out += '\n';
        }
    }
    return out;
}

void WriteSnapshot(ScreenLog& log, const Grid& grid, std::string_view why) {
    // Counted before the null check, so the first snapshot is number 1 and the count advances even
    // without a stream.
    ++log.snapshots;
    if (log.out == nullptr) return;
    *log.out << FormatSnapshot(grid, log.snapshots, why, log.attrs);
    // Puts the snapshot out before control returns; the headless ReadKey may throw
    // KeyScriptExhausted right after this call.
    log.out->flush();
}

}  // namespace kvx::kit
