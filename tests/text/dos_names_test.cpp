// The DOS 8.3 name rule: which bytes are name characters, the 8 and 3 character limits,
// the dot, and names that must be upper case.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/dos_names.h"

namespace kvx {
namespace {

// The verdict of IsDosNameChar is compared for the 256 byte values against a list written out
// here, so a character added to or dropped from the rule shows up with its code. The dot is absent
// from the list because it separates base and extension, and so is code 0, since a string_view
// made from a literal ends before the terminating zero.
TEST(DosNames, NameCharactersAreLettersDigitsTheSixteenMarksAndHighBytes) {
    const std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&'()-@^_`{}~";
    int high_bytes = 0;
    for (int code = 0; code < 256; ++code) {
        // Where char is signed, codes from 128 up turn negative here, so the range tests below use
        // code and not c.
        const char c = static_cast<char>(code);
        const bool expected = code >= 0x80 || allowed.find(c) != std::string_view::npos;
        EXPECT_EQ(IsDosNameChar(c), expected) << "code " << code;
        if (code >= 0x80 && IsDosNameChar(c)) ++high_bytes;
    }
    EXPECT_EQ(high_bytes, 128);
}

struct NameCase {
    // A std::string and not a plain pointer, because one row carries a zero byte in its middle;
    // read as a C string it would end after "A", which is a valid name.
    std::string name;
    bool any_case;    // valid with lower-case letters allowed
    bool upper_only;  // valid when only upper case is allowed
};

// Rows sit on both sides of the limits: "12345678.123" has exactly 8 and 3 characters, "123456789"
// is one over in the base and "NAME.TEXT" one over in the extension.
TEST(DosNames, EightThreeRuleOverATableOfNames) {
    const NameCase cases[] = {
        // valid
        {"README.TXT", true, true},
        {"A", true, true},
        {"X.Y", true, true},
        {"12345678.123", true, true},
        {"INSTALL", true, true},
        {"$#&!.~{}", true, true},
        {"A-B_C@D.^`'", true, true},
        {"(1)%.()", true, true},
        {"\x80\x9A\xE1.\xFF", true, true},
        // too long
        {"123456789", false, false},
        {"123456789.TXT", false, false},
        {"NAME.TEXT", false, false},
        {"LONGNAMES.TEXT", false, false},
        // bad characters
        {"A B", false, false},
        {"A.T T", false, false},
        {" A", false, false},
        {"A ", false, false},
        {"A*.TXT", false, false},
        {"A?", false, false},
        {"A.*", false, false},
        {"A+B", false, false},
        {"A,B", false, false},
        {"A;B", false, false},
        {"A=B", false, false},
        {"A[B]", false, false},
        {"A\"B", false, false},
        {"A/B", false, false},
        {"A\\B", false, false},
        {"C:A", false, false},
        {"A|B", false, false},
        {"A<B>", false, false},
        {"A\tB", false, false},
        {"A\x01", false, false},
        {std::string("A\0B", 3), false, false},
        {"A\x7F", false, false},
        // upper-only
        {"readme.txt", true, false},
        {"Readme.TXT", true, false},
        {"README.txt", true, false},
        {"z", true, false},
        {"ABC.x", true, false},
        // dots
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {".TXT", false, false},
        {"NAME.", false, false},
        {"A.B.C", false, false},
        {"A..B", false, false},
        {"ARCHIVE.TAR.GZ", false, false},
    };
    for (const NameCase& c : cases) {
        // The call without a second argument must agree with DosNameCase::Any, so the default is
        // pinned too.
        EXPECT_EQ(IsDosFileName(c.name), c.any_case) << '"' << c.name << '"';
        EXPECT_EQ(IsDosFileName(c.name, DosNameCase::Any), c.any_case) << '"' << c.name << '"';
        // "README.txt" passes the two checks above and fails here for its lower-case extension;
        // bytes from 0x80 up still pass.
        EXPECT_EQ(IsDosFileName(c.name, DosNameCase::UpperOnly), c.upper_only)
            << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace kvx
