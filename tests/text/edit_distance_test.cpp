// EditDistance: the count of letters inserted, deleted or changed between two words, which
// the "did you mean" hints of the script checker and the manifest reader rank by.
#include <gtest/gtest.h>

#include "text/ascii.h"

namespace kvx {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsAndChanges) {
    struct Case {
        const char* a;
        const char* b;
        size_t distance;
    };
    const Case cases[] = {
        {"", "", 0},
        {"", "NAME", 4},
        {"NAME", "", 4},
        {"NAME", "NAME", 0},
        {"NAM", "NAME", 1},    // one inserted
        {"NAMEE", "NAME", 1},  // one deleted
        {"NANE", "NAME", 1},   // one changed
        {"NMAE", "NAME", 2},   // two letters swapped: two changes
        {"name", "NAME", 4},   // case counts
        {"COPYFILE", "COPYFILES", 1},
        {"KITTEN", "SITTING", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace kvx
