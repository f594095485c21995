// The DOS 8.3 file name rule.
#include "text/dos_names.h"

#include <algorithm>

#include "text/ascii.h"

namespace kvx {

namespace {

// Checks a name against the 8.3 rule by splitting it at the first dot. IsDosFileName judges the
// lengths and the dot, then passes both parts to IsPartOfName, which tests each byte with
// IsDosNameChar and, on request, refuses lower case.
constexpr std::string_view kNamePunctuation = "!#$%&'()-@^_`{}~";
constexpr unsigned char kFirstCodePageByte = 0x80;

bool IsPartOfName(std::string_view part, DosNameCase letters) {
    return std::all_of(part.begin(), part.end(), [letters](char c) {
        if (letters == DosNameCase::UpperOnly && c >= 'a' && c <= 'z') return false;
        return IsDosNameChar(c);
    });
}

}  // namespace

bool IsDosNameChar(char c) {
    if (static_cast<unsigned char>(c) >= kFirstCodePageByte) return true;
    if (IsAsciiLetter(c) || IsAsciiDigit(c)) return true;
    return kNamePunctuation.find(c) != std::string_view::npos;
}

bool IsDosFileName(std::string_view name, DosNameCase letters) {
    const size_t dot = name.find('.');
    // Without a dot, dot is npos and substr yields the whole name.
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > kDosNameChars || ext.size() > kDosExtChars) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    // A second dot ends up in ext and fails as a character: "A.B.C" leaves "B.C". An empty ext
    // passes.
    return IsPartOfName(base, letters) && IsPartOfName(ext, letters);
}

}  // namespace kvx
