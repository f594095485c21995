// Pieces the virtual PC's path and file services share: raising critical errors, the
// drive-ready check, directory listings with their DOS names, and full paths that keep
// the case the program gave.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/vpc/dos_path.h"
#include "platform/vpc/error_state.h"
#include "platform/vpc/host_fs.h"
#include "platform/vpc/machine.h"

namespace kvx::vpc::detail {

// Records a critical error for a drive and sets the I/O result DOS returns after the
// handler failed the call (code + 19). Returns that result.
uint8_t RaiseCritical(VirtualPc& pc, uint8_t code, int drive);

// Sets the I/O result and returns it.
uint8_t SetResult(VirtualPc& pc, uint8_t code);

// The medium of a drive ready for access, raising drive not ready when there is none.
// Null with pc.error set when the drive is absent (15) or not ready (critical 2).
Medium* RequireMedium(VirtualPc& pc, int drive);

struct NamedEntry {
    host::Entry entry;
    std::string dos_name;
};

// A directory below the medium root with every entry's DOS name (upper-case 8.3 or a ~N
// alias that stays the same for the run). Nothing when the directory cannot be listed.
// The directory is read each time (the entries' facts are current); the names come from
// the folder's index when it is unchanged.
std::optional<std::vector<NamedEntry>> NamedListing(VirtualPc& pc, const Medium& medium,
                                                    int root_fd, const std::string& host_dir);

// The entries of the folder that match a DOS name pattern: without wildcards the name is
// looked up in the folder's index and only its entry read; with them, NamedListing. Called
// right after the folder was resolved.
std::optional<std::vector<NamedEntry>> NamedMatches(VirtualPc& pc, const Medium& medium,
                                                    int root_fd, const std::string& host_dir,
                                                    const std::string& pattern);

// A regular file the machine has just made (exclusively, so nothing stood at the name) in
// a folder whose index follows the host's reports: the index takes the name at once, and
// the report of it needs no look at the file.
void NoteMadeFile(VirtualPc& pc, const Medium& medium, const std::string& host_dir,
                  const std::string& host_name);

// The names of a folder's entries, read once and kept while the folder is unchanged. Where
// the host can report changes to the folder (a local file system and a watch to spare),
// the index is kept up to date from those reports, the machine's own changes included,
// and the folder is not read again. Elsewhere it is trusted only while the folder has the
// same device and inode, modification and change times, and a modification time older
// than the read by more than the file system's time step (a change in the same step could
// leave the times as they were).
struct FolderNames {
    struct Name {
        std::string dos;  // empty until named
        host::NameKind kind = host::NameKind::kOther;
    };
    struct stat folder {};
    int64_t read_ns = 0;                 // when the folder was read (wall clock)
    int watch = -1;                      // the change reports' watch, or -1
    bool stale = true;                   // to be read again; the names given out are kept
    std::string host_dir;                // the folder below the medium root
    std::shared_ptr<const HostFd> root;  // the medium root it lies below
    // Their entries come from the folder cache's pool, which keeps the room of names given
    // up and grows in blocks, so a folder being filled does not allocate for every name.
    std::pmr::unordered_map<std::string, std::string> host_of;  // DOS name -> host name
    std::pmr::unordered_map<std::string, Name> dos_of;          // host name -> DOS name, kind

    explicit FolderNames(std::pmr::memory_resource* names) : host_of(names), dos_of(names) {}
};

// The index of a folder below the medium root; null when it cannot be read.
const FolderNames* FolderIndex(VirtualPc& pc, const Medium& medium, int root_fd,
                               const std::string& host_dir);

// A full DOS path taken apart: names upper case for matching and as the program gave
// them (cut to 8.3) for creating.
struct FullPath {
    int drive = 0;
    std::vector<std::string> upper;
    std::vector<std::string> given;
    uint8_t error = dos_error::kNone;  // or invalid drive, or path not found (bad name, too long)
};
// Fills full (its lists keep their room from the last use).
void BuildFullPath(const VirtualPc& pc, std::string_view path, bool wildcards_in_last,
                   FullPath& full);

// Objects the services fill again and again, kept in the machine so that their lists and
// strings keep their room: installing a file then allocates nothing for its paths. Each is
// lent out to one caller at a time, so a service that calls another gets one of its own.
struct ServiceScratch {
    std::vector<std::unique_ptr<FullPath>> full_paths;
    std::vector<std::unique_ptr<ResolvedPath>> resolved_paths;
    std::vector<std::unique_ptr<std::string>> texts;
};

ServiceScratch& Scratch(const VirtualPc& pc);

template <typename T>
class Lent {
  public:
    explicit Lent(std::vector<std::unique_ptr<T>>& pool) : pool_(pool) {
        if (pool_.empty()) {
            item_ = std::make_unique<T>();
        } else {
            item_ = std::move(pool_.back());
            pool_.pop_back();
        }
    }
    ~Lent() { pool_.push_back(std::move(item_)); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }

  private:
    std::vector<std::unique_ptr<T>>& pool_;
    std::unique_ptr<T> item_;
};

// A full path, a resolved path and a text of the machine's scratch.
inline Lent<FullPath> LendFullPath(const VirtualPc& pc) {
    return Lent<FullPath>(Scratch(pc).full_paths);
}
inline Lent<ResolvedPath> LendResolvedPath(const VirtualPc& pc) {
    return Lent<ResolvedPath>(Scratch(pc).resolved_paths);
}
inline Lent<std::string> LendText(const VirtualPc& pc) {
    return Lent<std::string>(Scratch(pc).texts);
}

// ResolveDosPath into r (its strings keep their room); returns the I/O result.
uint8_t ResolveDosPathInto(VirtualPc& pc, std::string_view path, ResolvedPath& r);

bool HasWildcards(std::string_view text);

}  // namespace kvx::vpc::detail
