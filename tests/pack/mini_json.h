// A small JSON reader for tests: enough to read the expected-values files beside the
// library vectors (objects, arrays, strings with simple escapes, integers, booleans).
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvx::testing {

// Parses JSON text into a tree of values and hands them out through accessors that check the kind
// first. ReadJsonFile loads a file and passes its text to JsonParser, where Parse calls Value, and
// Value calls itself for array items and object fields. The parser methods share one position that
// moves forward through the text, so a parser object serves for a single Parse. Malformed input, a
// missing key or a value of the wrong kind throws, so a bad expected-values file stops a test
// instead of supplying zeros.
struct Json {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    int64_t number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const {
        auto it = fields.find(key);
        if (kind != Kind::kObject || it == fields.end()) {
            throw std::runtime_error("json: no key " + key);
        }
        return it->second;
    }
    const Json& operator[](size_t i) const {
        if (kind != Kind::kArray || i >= items.size()) throw std::runtime_error("json: index");
        return items[i];
    }
    // Gives false for a value that is no object, because its fields stay empty; operator[] throws
    // for the same question.
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    // Counts fields for anything but an array, so a string, number, boolean or null has size 0.
    size_t size() const { return kind == Kind::kArray ? items.size() : fields.size(); }
    int64_t Int() const {
        if (kind != Kind::kNumber) throw std::runtime_error("json: not a number");
        return number;
    }
    const std::string& Str() const {
        if (kind != Kind::kString) throw std::runtime_error("json: not a string");
        return text;
    }
    bool Bool() const {
        if (kind != Kind::kBool) throw std::runtime_error("json: not a boolean");
        return boolean;
    }
};

class JsonParser {
  public:
    explicit JsonParser(std::string text) : text_(std::move(text)) {}

    // Blanks after the value are allowed, but a second value is not: "1 2" stops with the position
    // at the 2 and throws.
    Json Parse() {
        Json value = Value();
        Blanks();
        if (pos_ != text_.size()) Fail("trailing text");
        return value;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error("json: " + what + " at " + std::to_string(pos_));
    }
    void Blanks() {
        // The cast matters because isspace is undefined for negative values, which a plain char
        // can hold for bytes above 0x7F.
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }
    // Skips blanks but does not consume the character it returns. On return pos_ is inside the
    // text, which lets Value read text_[pos_] directly.
    char Peek() {
        Blanks();
        if (pos_ >= text_.size()) Fail("unexpected end");
        return text_[pos_];
    }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("expected ") + c);
        ++pos_;
    }
    // Moves pos_ only on a match, so Value can try one word after another from the same place.
    // compare stops at the end of the text, so a short remainder simply differs.
    bool Word(const std::string& w) {
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }
    // Expect skips blanks before the opening quote; from there the text is read without Peek, so
    // blanks inside the string are kept.
    std::string String() {
        Expect('"');
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) Fail("open string");
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) Fail("open escape");
            char e = text_[pos_++];
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) Fail("short \\u");
                    unsigned code = std::stoul(text_.substr(pos_, 4), nullptr, 16);
                    pos_ += 4;
                    if (code > 0xFF) Fail("\\u above FF");
                    out.push_back(static_cast<char>(code));
                    break;
                }
                default:
                    // Covers the escaped quote, backslash and slash, which stand for themselves.
                    out.push_back(e);
                    break;
            }
        }
    }
    Json Value() {
        Json v;
        char c = Peek();
        if (c == '{') {
            ++pos_;
            v.kind = Json::Kind::kObject;
            if (Peek() == '}') {
                ++pos_;
                return v;
            }
            while (true) {
                std::string key = String();
                Expect(':');
                // A repeated key overwrites the earlier value, so the last one counts.
                v.fields[key] = Value();
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            ++pos_;
            v.kind = Json::Kind::kArray;
            if (Peek() == ']') {
                ++pos_;
                return v;
            }
            while (true) {
                v.items.push_back(Value());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::kString;
            v.text = String();
            return v;
        }
        if (Word("true")) {
            v.kind = Json::Kind::kBool;
            v.boolean = true;
            return v;
        }
        if (Word("false")) {
            v.kind = Json::Kind::kBool;
            return v;
        }
        // A new Json already has the null kind, so nothing needs setting.
        if (Word("null")) return v;
        size_t start = pos_;
        if (text_[pos_] == '-') ++pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
        // Nothing was consumed, so this is no number. It also catches a comma before a closing
        // bracket, as in [1,].
        if (start == pos_) Fail("unexpected character");
        v.kind = Json::Kind::kNumber;
        // Only the integer part is taken: for 1.5 this gives 1 and leaves ".5" for the caller to
        // reject. stoll throws for a lone minus or a value out of range.
        v.number = std::stoll(text_.substr(start, pos_ - start));
        return v;
    }

    std::string text_;
    size_t pos_ = 0;
};

inline Json ReadJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::stringstream buffer;
    // An empty file leaves the buffer empty, and Parse then throws "unexpected end".
    buffer << in.rdbuf();
    return JsonParser(buffer.str()).Parse();
}

inline std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // Stream buffer iterators do not skip white space, so the bytes arrive unchanged; an empty
    // file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kvx::testing
