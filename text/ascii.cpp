// ASCII case folding, trimming and the comparison form of script texts.
#include "text/ascii.h"

#include <algorithm>
#include <vector>

namespace kvx {

// Folds, trims and compares script text one byte at a time with the constexpr helpers of the
// header, so bytes beyond ASCII come through unchanged. EqualNoCase compares in place and lets
// every blank count, while SameScriptText builds the ComparisonForm of both sides and so ignores
// differences in spacing too. The two trimming functions return views into the caller's text,
// which must outlive them; the other text functions build new strings or rewrite their argument.
std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    // Without this exit a text of blanks alone would pass npos to substr, which throws.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string_view TrimControlStart(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
    return text.substr(i);
}

std::string ComparisonForm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ') {
            // A blank is kept only after a non-blank, which drops leading blanks and shortens
            // runs: "  copy   a: " becomes "COPY A: " here.
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            continue;
        }
        out.push_back(UpperAscii(c));
    }
    // The loop leaves one trailing blank at most, so a single pop is enough.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool SameScriptText(std::string_view a, std::string_view b) {
    return ComparisonForm(a) == ComparisonForm(b);
}

void ReduceDoubledBackslashes(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Looks at the last byte written, not the last one read, so a run of any length shrinks to
        // one.
        if (c == '\\' && !out.empty() && out.back() == '\\') continue;
        out.push_back(c);
    }
    text = std::move(out);
}

std::string WithSingleBackslashes(std::string_view text) {
    std::string out(text);
    ReduceDoubledBackslashes(out);
    return out;
}

size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough: after round i, row[j] is the distance from the
    // first i characters of a to the first j of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, because the next column needs it as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace kvx
