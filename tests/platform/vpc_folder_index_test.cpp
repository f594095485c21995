// The folder index of the virtual PC: the machine's own changes keep it current without
// reading the folder again, and changes made on the host at any moment (no time passing
// between them and the next lookup) are seen by that lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/vpc/host_fs.h"
#include "platform/vpc/internal.h"
#include "vpc_fixture.h"

namespace kvx::vpc::test {
namespace {

class FolderIndexTest : public TempDirTest {
  protected:
    // Whether the host reports changes to C:'s root folder (a local file system with a
    // watch to spare); without reports folders changed within the last time step are read
    // again on every lookup.
    static bool Reported(VirtualPc& pc) {
        const Medium* m = ReadyMedium(pc, 2);
        const HostFd root = host::OpenRoot(*m);
        const detail::FolderNames* index = detail::FolderIndex(pc, *m, root.fd, "");
        return index != nullptr && index->watch >= 0;
    }

    static bool Exists(VirtualPc& pc, const std::string& path) {
        const auto r = ResolveDosPath(pc, path);
        return r.ok() && r.value.exists;
    }

    static void MakeFile(VirtualPc& pc, const std::string& path, const std::string& text) {
        const auto h = DosCreate(pc, path);
        ASSERT_TRUE(h.ok()) << path;
        ASSERT_TRUE(WriteText(pc, h.value, text).ok());
        ASSERT_TRUE(DosClose(pc, h.value).ok());
    }
};

// What an installation does for each file (an existence test, the create, the write, the
// close, a look at the new file) reads no folder again, however many files it makes: the
// folder reads stay at one per folder for 20 files and for 400.
TEST_F(FolderIndexTest, TheMachinesOwnChangesReadNoFolderAgain) {
    constexpr int kFolders = 4;
    for (const int files : {20, 400}) {
        SCOPED_TRACE(files);
        fs::remove_all(Path("c"));
        MakeDir("c");
        VirtualPc pc = Machine(kTwoDrives);
        if (!Reported(pc)) {
            GTEST_SKIP() << "the host reports no changes to this folder";
        }
        const uint64_t before = host::DirectoryListings();
        ASSERT_TRUE(DosMakeDirectory(pc, "C:\\OUT").ok());
        for (int i = 0; i < files; ++i) {
            char dir[32], name[48];
            std::snprintf(dir, sizeof dir, "C:\\OUT\\D%d", i % kFolders);
            std::snprintf(name, sizeof name, "%s\\F%07d.DAT", dir, i);
            if (i < kFolders) {
                ASSERT_TRUE(DosMakeDirectory(pc, dir).ok());
            }
            FindRecord rec;
            ASSERT_EQ(DosFindFirst(pc, name, kAttrArchive | kAttrReadOnly, rec).error,
                      dos_error::kFileNotFound);
            MakeFile(pc, name, "data");
            ASSERT_TRUE(Exists(pc, name));
        }
        // C:\ once, OUT once, each D once: every later lookup is served by the index.
        EXPECT_LE(host::DirectoryListings() - before, uint64_t{2 + kFolders});
        EXPECT_EQ(FindAll(pc, "C:\\OUT\\D1\\*.*", 0).size(), size_t(files / kFolders));
    }
}

// Changes made on the host right after the machine looked: each is seen at once, by the
// name lookup and by a search for the name.
TEST_F(FolderIndexTest, HostChangesAreSeenByTheNextLookup) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;       // given the folder of C:
        std::vector<std::pair<const char*, bool>> expect;  // path, exists
    };
    const std::vector<Case> cases = {
        {"a file made",
         [](const fs::path& c) { std::ofstream(c / "SUB/HOST.TXT") << "h"; },
         {{"C:\\SUB\\HOST.TXT", true}, {"C:\\SUB\\OLD.TXT", true}}},
        {"a file made in the root",
         [](const fs::path& c) { std::ofstream(c / "ROOT.TXT") << "r"; },
         {{"C:\\ROOT.TXT", true}}},
        {"a file removed",
         [](const fs::path& c) { fs::remove(c / "SUB/OLD.TXT"); },
         {{"C:\\SUB\\OLD.TXT", false}}},
        {"a file renamed",
         [](const fs::path& c) { fs::rename(c / "SUB/OLD.TXT", c / "SUB/NEW.TXT"); },
         {{"C:\\SUB\\OLD.TXT", false}, {"C:\\SUB\\NEW.TXT", true}}},
        {"the folder renamed",
         [](const fs::path& c) { fs::rename(c / "SUB", c / "MOVED"); },
         {{"C:\\SUB\\OLD.TXT", false}, {"C:\\MOVED\\OLD.TXT", true}}},
        {"the folder swapped for another",
         [](const fs::path& c) {
             fs::rename(c / "SUB", c / "AWAY");
             fs::create_directory(c / "SUB");
             std::ofstream(c / "SUB/OTHER.TXT") << "o";
         },
         {{"C:\\SUB\\OLD.TXT", false}, {"C:\\SUB\\OTHER.TXT", true}, {"C:\\AWAY\\OLD.TXT", true}}},
        {"the folder swapped for a file",
         [](const fs::path& c) {
             fs::remove_all(c / "SUB");
             std::ofstream(c / "SUB") << "f";
         },
         {{"C:\\SUB\\OLD.TXT", false}, {"C:\\SUB", true}}},
        {"a file swapped for a link that leads nowhere",
         [](const fs::path& c) {
             fs::remove(c / "SUB/OLD.TXT");
             fs::create_symlink("missing.txt", c / "SUB/OLD.TXT");
         },
         {{"C:\\SUB\\OLD.TXT", false}}},
        {"a link to a folder made",
         [](const fs::path& c) { fs::create_directory_symlink("SUB", c / "LINKED"); },
         {{"C:\\LINKED\\OLD.TXT", true}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        fs::remove_all(Path("c"));
        MakeDir("c");
        VirtualPc pc = Machine(kTwoDrives);
        ASSERT_TRUE(DosMakeDirectory(pc, "C:\\SUB").ok());
        MakeFile(pc, "C:\\SUB\\OLD.TXT", "old");
        ASSERT_TRUE(Exists(pc, "C:\\SUB\\OLD.TXT"));
        row.change(Path("c"));
        // The search first: it must take the host's reports itself.
        for (const auto& [path, exists] : row.expect) {
            FindRecord rec;
            const bool found = DosFindFirst(pc, path, kAttrArchive | kAttrDirectory, rec).ok();
            EXPECT_EQ(found, exists) << path;
            EXPECT_EQ(Exists(pc, path), exists) << path;
        }
    }
}

// Names keep their aliases while the folder changes around them: a long host name made
// on the host while the machine works gets the next alias, and the names given before stay.
TEST_F(FolderIndexTest, AliasesStayWhileTheFolderChanges) {
    MakeDir("c/sub");
    WriteFile("c/sub/a long name one.txt", "1");
    VirtualPc pc = Machine(kTwoDrives);
    EXPECT_EQ(DosNameFor(pc, 2, "sub", "a long name one.txt"), "ALONGN~1.TXT");
    WriteFile("c/sub/a long name two.txt", "2");
    MakeFile(pc, "C:\\SUB\\SHORT.TXT", "s");
    EXPECT_EQ(DosNameFor(pc, 2, "sub", "a long name two.txt"), "ALONGN~2.TXT");
    fs::remove(Path("c/sub/a long name one.txt"));
    WriteFile("c/sub/a long name three.txt", "3");
    // The alias of a name that is gone is free again.
    EXPECT_EQ(DosNameFor(pc, 2, "sub", "a long name three.txt"), "ALONGN~1.TXT");
    EXPECT_EQ(DosNameFor(pc, 2, "sub", "a long name two.txt"), "ALONGN~2.TXT");
    EXPECT_EQ(FindAll(pc, "C:\\SUB\\*.*", 0),
              (std::vector<std::string>{"SHORT.TXT", "ALONGN~1.TXT", "ALONGN~2.TXT"}));
}

}  // namespace
}  // namespace kvx::vpc::test
