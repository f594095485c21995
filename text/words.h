// StatementWords: a statement split into at most 20 words of at most 160 characters, the
// way every keyword handler reads its statement. Word 1 is the keyword.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kvx {

inline constexpr size_t kMaxStatementWords = 20;
inline constexpr size_t kMaxWordChars = 160;

struct StatementWords {
    std::array<std::string, kMaxStatementWords> words{};
    int count = 0;  // 1..20 after a split
    // Word n (1-based); an empty text for n outside 1..20.
    const std::string& operator[](int n) const;
    std::string& Word(int n);  // 1 <= n <= 20
};

// Words are separated by blanks; a word that starts with '"' (or the marked quote 01 hex)
// runs to the next one, blanks included. Longer words are cut at 160 characters; words
// past the twentieth are not split off.
void SplitWords(std::string_view text, StatementWords& out);

// Removes word n (1-based); the words after it move down one place.
void RemoveWord(StatementWords& words, int n);

}  // namespace kvx
