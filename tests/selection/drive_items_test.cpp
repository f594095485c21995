// The lines of the drive list: the free space right-aligned in thirteen places, a blank
// after a figure that fills them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "selection/drive_selection.h"

namespace kvx {
namespace {

struct ItemCase {
    char letter;
    bool remote;
    int64_t free_bytes;
    const char* text;
};

TEST(DriveItems, FixedDriveLines) {
    const ItemCase cases[] = {
        {'C', false, 1500000, "  C:  a local fixed drive (    1,500,000 bytes available)"},
        {'N', true, 50000000, "  N:  a remote fixed drive (   50,000,000 bytes available)"},
        {'G', false, 0, "  G:  a local fixed drive (            0 bytes available)"},
        // A drive that reports no valid figure.
        {'H', false, -1, "  H:  a local fixed drive (           -1 bytes available)"},
        // Eleven characters: two blanks in front; twelve: one; thirteen: one blank after.
        {'D', false, 999999999, "  D:  a local fixed drive (  999,999,999 bytes available)"},
        {'D', false, -100000000, "  D:  a local fixed drive ( -100,000,000 bytes available)"},
        {'E', false, 2147483647, "  E:  a local fixed drive (2,147,483,647  bytes available)"},
    };
    for (const ItemCase& c : cases)
        EXPECT_EQ(FixedDriveItemText(c.letter, c.remote, c.free_bytes), c.text) << c.free_bytes;
}

TEST(DriveItems, RemovableDriveLine) {
    EXPECT_EQ(RemovableDriveItemText('A'), "  A:  a removeable drive");
}

}  // namespace
}  // namespace kvx
