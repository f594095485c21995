// The word splitter of statements.
#include "text/words.h"

namespace kvx {

namespace {

const std::string kEmptyText;

}  // namespace

const std::string& StatementWords::operator[](int n) const {
    if (n < 1 || n > static_cast<int>(kMaxStatementWords)) return kEmptyText;
    return words[static_cast<size_t>(n - 1)];
}

std::string& StatementWords::Word(int n) {
    return words[static_cast<size_t>(n - 1)];
}

void SplitWords(std::string_view text, StatementWords& out) {
    constexpr char kQuote = '"';
    constexpr char kAltQuote = '\x01';
    out.count = 0;
    for (auto& w : out.words) w.clear();
    std::string_view rest = text;
    while (true) {
        ++out.count;
        const size_t start = rest.find_first_not_of(' ');
        rest = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
        std::string_view word;
        size_t consumed = 0;
        if (!rest.empty() && (rest[0] == kQuote || rest[0] == kAltQuote)) {
            const char delimiter = rest[0];
            size_t begin = rest.find_first_not_of(delimiter);
            if (begin == std::string_view::npos) begin = rest.size();
            size_t end = rest.find(delimiter, begin);
            if (end == std::string_view::npos) end = rest.size();
            word = rest.substr(begin, end - begin);
            // The opening delimiter, the word, the closing delimiter and one separator.
            consumed = word.size() + 3;
        } else {
            size_t end = rest.find(' ');
            if (end == std::string_view::npos) end = rest.size();
            word = rest.substr(0, end);
            consumed = word.size() + 1;
        }
        out.Word(out.count) = std::string(word.substr(0, kMaxWordChars));
        rest = consumed >= rest.size() ? std::string_view{} : rest.substr(consumed);
        if (rest.find_first_not_of(' ') == std::string_view::npos) break;
        if (out.count == static_cast<int>(kMaxStatementWords)) break;
    }
}

void RemoveWord(StatementWords& words, int n) {
    if (n < 1 || n > words.count) return;
    for (int i = n; i < words.count; ++i) words.Word(i) = words[i + 1];
    words.Word(words.count).clear();
    --words.count;
}

}  // namespace kvx
