// Unit tests of the file queue's algorithms: the DOS-style name match, the lookup by name
// against the full match, the group closure against a pass-by-pass reference, and queue
// operations over a catalogue of 50,000 entries.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "library/catalogue.h"
#include "library/queue.h"

namespace kvx::library {
namespace {

struct MatchCase {
    const char* name;
    const char* pattern;
    bool match;
};

TEST(MatchFileName, Table) {
    const MatchCase cases[] = {
        // *.* needs an extension; * alone takes only names without one.
        {"README.TXT", "*.*", true},
        {"README", "*.*", false},
        {"README", "*", true},
        {"README.TXT", "*", false},
        {"README.TXT", "*.TXT", true},
        {"README.DOC", "*.TXT", false},
        {"README", "README.*", false},
        {"README.T", "README.*", true},
        // "?" matches a character or its absence, nothing longer.
        {"PROG1.EXE", "PROG?.EXE", true},
        {"PROG.EXE", "PROG?.EXE", true},
        {"PROGRAM.EXE", "PROG?.EXE", false},
        {"PROG12.EXE", "PROG?.EXE", false},
        {"A.TXT", "??????.TXT", true},
        {"AB.TXT", "?.TXT", false},
        {"SETUP.EX", "SETUP.EX?", true},
        {"SETUP.EXE", "SETUP.EX?", true},
        // The characters after "*" move left: A*B works like AB*.
        {"ABC.TXT", "A*B.TXT", true},
        {"AXB.TXT", "A*B.TXT", false},
        // Only the first "*" of a part is a wildcard.
        {"AB.TXT", "A**.TXT", false},
        {"A*.TXT", "A**.TXT", true},
        // Letter case counts; names must be equal in length where nothing is wild.
        {"README.TXT", "readme.txt", false},
        {"README.TXT", "README.TXT", true},
        {"README.TX", "README.TXT", false},
        {"READ.TXT", "README.TXT", false},
        // An empty part matches only an empty part.
        {"README.TXT", "", false},
        {"", "", true},
        {"README", "README.", true},
        // Base cut to 8 characters, extension to 3, both texts to 12.
        {"ABCDEFGH", "ABCDEFGHIJ", true},
        {"A.TXT", "A.TXTS", true},
        {"README.TXT", "DOCS\\README.TXT", false},  // cut to "DOCS\README."
        // The directory part up to the last backslash is dropped.
        {"B.TXT", "A\\B.TXT", true},
        {"X", "DIR\\*", true},
        {"X.TXT", "DIR\\", false},
        // Base before the first dot, extension after the last.
        {"A.C", "A.B.C", true},
        {"A.B", "A.B.C", false},
        // The filler counts as a wildcard on the name's side too.
        {"A;.TXT", "AB.TXT", true},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(MatchFileName(c.name, c.pattern), c.match)
            << "name " << c.name << " pattern " << c.pattern;
    }
}

FileEntry Entry(const std::string& name, std::array<uint8_t, 3> groups = {},
                std::array<uint8_t, 3> required = {}, uint32_t size = 1) {
    FileEntry e;
    e.record.name = name;
    e.record.member_groups = groups;
    e.record.required_groups = required;
    e.record.original_size = size;
    e.record.default_handling = 2;
    return e;
}

void Number(LibraryCatalogue& c) {
    for (size_t i = 0; i < c.file_entries.size(); ++i) {
        c.file_entries[i].entry_number = static_cast<uint32_t>(i + 1);
    }
}

// The lookup by name for plain patterns must give exactly what matching every entry
// gives, also for names that hold wildcard characters themselves and for repeated names.
TEST(MatchingEntries, SameAsMatchingEveryEntry) {
    LibraryCatalogue c;
    for (const char* name : {"README.TXT", "README", "A;.TXT", "AB.TXT", "AB?.TXT", "A.C",
                             "README.TXT", "X.DAT", "README.TX", "AB*.TXT"}) {
        c.file_entries.push_back(Entry(name));
    }
    Number(c);
    for (const char* pattern : {"README.TXT", "AB.TXT", "ABC.TXT", "A.B.C", "README", "README.",
                                "X.DAT", "NONE.TXT", "*.TXT", "AB?.TXT", ""}) {
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < c.file_entries.size(); ++i) {
            if (MatchFileName(FileNameOf(c.file_entries[i]), pattern)) expected.push_back(i);
        }
        EXPECT_EQ(MatchingEntries(c, pattern), expected) << "pattern " << pattern;
    }
}

// GroupClosure by passes over the catalogue in order, repeated until a pass adds nothing.
std::bitset<256> ClosureByPasses(const LibraryCatalogue& c, std::bitset<256> selected) {
    bool added = true;
    while (added) {
        added = false;
        for (const FileEntry& e : c.file_entries) {
            bool member = false;
            for (uint8_t g : e.record.member_groups)
                member = member || (g != 0 && selected.test(g));
            if (!member) continue;
            for (uint8_t r : e.record.required_groups) {
                if (r != 0 && !selected.test(r)) {
                    selected.set(r);
                    added = true;
                }
            }
        }
    }
    return selected;
}

TEST(GroupClosure, AgreesWithPassesOnRandomCatalogues) {
    std::mt19937 gen(2150);
    std::uniform_int_distribution<int> group(0, 40);  // 0 = none, often
    for (int round = 0; round < 200; ++round) {
        LibraryCatalogue c;
        const int count = 1 + round % 60;
        for (int i = 0; i < count; ++i) {
            const auto g = [&] {
                return static_cast<uint8_t>(group(gen) % 30 == 0 ? 0 : group(gen));
            };
            c.file_entries.push_back(
                Entry("F" + std::to_string(i) + ".DAT", {g(), g(), g()}, {g(), g(), g()}));
        }
        Number(c);
        std::bitset<256> start;
        start.set(static_cast<size_t>(1 + round % 40));
        if (round % 3 == 0) start.set(static_cast<size_t>(1 + (round * 7) % 40));
        c.selected_groups = start;
        GroupClosure(c);
        EXPECT_EQ(*c.selected_groups, ClosureByPasses(c, start)) << "round " << round;
    }
}

TEST(GroupClosure, NothingBeforeAGroupIsSelected) {
    LibraryCatalogue c;
    c.file_entries.push_back(Entry("A.DAT", {1, 0, 0}, {2, 0, 0}));
    GroupClosure(c);
    EXPECT_FALSE(c.selected_groups.has_value());
}

TEST(IsSelected, ByHandlingOrByGroup) {
    LibraryCatalogue c;
    c.file_entries.push_back(Entry("A.DAT", {0, 0, 3}));
    c.file_entries.push_back(Entry("B.DAT"));
    EXPECT_FALSE(IsSelected(c, c.file_entries[0]));
    c.selected_groups.emplace();
    c.selected_groups->set(0);  // group 0 means none and never selects
    EXPECT_FALSE(IsSelected(c, c.file_entries[1]));
    c.selected_groups->set(3);
    EXPECT_TRUE(IsSelected(c, c.file_entries[0]));
    c.file_entries[1].record.queued_handling = 2;
    EXPECT_TRUE(IsSelected(c, c.file_entries[1]));
}

TEST(EndOfInstallQueue, KeepsHandlingAndMedia) {
    LibraryCatalogue c;
    c.file_entries.push_back(Entry("A.DAT", {1, 0, 0}));
    c.selected_groups.emplace();
    c.selected_groups->set(1);
    c.file_entries[0].record.queued_handling = 2;
    c.file_entries[0].queued_directory = 4;
    c.file_entries[0].queued_media = 7;
    EndOfInstallQueue(c);
    ASSERT_TRUE(c.selected_groups.has_value());
    EXPECT_TRUE(c.selected_groups->none());
    EXPECT_EQ(c.file_entries[0].queued_directory, 0);
    EXPECT_EQ(c.file_entries[0].record.queued_handling, 2);
    EXPECT_EQ(c.file_entries[0].queued_media, 7);
}

// 50,000 entries: queue by many exact names, by wildcard and by group, and close a chain
// of 255 required groups laid out against catalogue order.
TEST(LargeCatalogue, FiftyThousandEntries) {
    constexpr uint32_t kEntries = 50000;
    LibraryCatalogue c;
    c.library_in_package = true;
    c.file_entries.reserve(kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05u.DAT", i);
        // Group k (1..255) requires group k - 1 and its files come before those of k - 1,
        // so a pass over the catalogue in order adds one group at a time.
        const auto g = static_cast<uint8_t>(255 - i % 255);
        c.file_entries.push_back(Entry(name, {g, 0, 0}, {static_cast<uint8_t>(g - 1), 0, 0}, i));
    }
    Number(c);

    size_t matched = 0;
    std::bitset<256> required;
    for (uint32_t i = 0; i < kEntries; i += 5) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05u.DAT", i);
        matched += QueueByPattern(c, name);
        if (const uint8_t r = c.file_entries[i].record.required_groups[0]; r != 0) required.set(r);
    }
    EXPECT_EQ(matched, kEntries / 5);
    size_t queued = 0;
    for (const FileEntry& e : c.file_entries) queued += e.record.queued_handling != 0;
    EXPECT_EQ(queued, kEntries / 5);
    // Each queued file selected the group it requires, and nothing else.
    ASSERT_TRUE(c.selected_groups.has_value());
    EXPECT_EQ(*c.selected_groups, required);

    EXPECT_EQ(MatchingEntries(c, "F1????.DAT").size(), 10000u);
    EXPECT_TRUE(FileIsInLibrary(c, "f49999.dat"));
    EXPECT_FALSE(FileIsInLibrary(c, "F50000.DAT"));

    UnqueueAll(c);
    EXPECT_TRUE(c.selected_groups->none());
    QueueGroup(c, 255);
    GroupClosure(c);
    EXPECT_EQ(c.selected_groups->count(), 255u);  // 255 down to 1
    size_t selected = 0;
    for (const FileEntry& e : c.file_entries) selected += IsSelected(c, e);
    EXPECT_EQ(selected, kEntries);
}

}  // namespace
}  // namespace kvx::library
