// Building the virtual PC from a profile, and its drive, media, memory and BIOS services.

#include "platform/vpc/machine.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <map>

#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "platform/vpc/host_fs.h"
#include "platform/vpc/image_drive.h"
#include "text/ascii.h"

namespace kvx::vpc {
namespace {

namespace fs = std::filesystem;

// The cluster size of RAM disks and of the larger diskettes when the profile gives none.
constexpr uint32_t kDisketteClusterBytes = 512;
constexpr uint32_t kDoubleDensityClusterBytes = 1024;  // 360K and 720K diskettes
// The BIOS equipment word has two bits for the number of diskette drives less one, so four is the
// most it can tell.
constexpr int kMaxBiosDiskettes = 4;
constexpr int kDefaultDriveC = 2;  // the default drive of a machine without an installer folder

// The space an image's volume holds, the figure its diskette format is known by.
std::optional<uint32_t> ImageTotalBytes(const Drive& d) {
    // Only the first medium is asked; an empty drive or a folder medium gives nothing.
    if (d.media.empty() || !d.media[0].image) return std::nullopt;
    return d.media[0].image->GetDiskFree().total_bytes;
}

// The profile's own class wins, then the kind of drive; only floppy and removable drives are
// judged by the size of their first medium.
DiskClass DeriveDiskClass(const DriveProfile& d, std::optional<uint32_t> image_total) {
    if (d.disk_class) return *d.disk_class;
    switch (d.kind) {
        case DriveKind::Fixed:
            return DiskClass::HardDisk;
        case DriveKind::Network:
            return DiskClass::Network;
        case DriveKind::Ram:
            return DiskClass::RamDisk;
        case DriveKind::Bernoulli:
            return DiskClass::Bernoulli;
        case DriveKind::Floppy:
        case DriveKind::Removable:
            break;
    }
    // The medium's space figure tells the format; a floppy without one is a 1.44M drive.
    std::optional<uint32_t> figure = image_total;
    // An image's size comes first, then the medium's total, and its free space only when no total
    // is given.
    if (!figure && !d.media.empty())
        figure = d.media[0].total_bytes ? d.media[0].total_bytes : d.media[0].free_bytes;
    if (!figure)
        return d.kind == DriveKind::Floppy ? DiskClass::Diskette1440K : DiskClass::Unrecognised;
    // The first class that can hold the figure wins, so the list has to run from small to large:
    // with 1.2M placed before 720K, a 720K diskette would be taken for a 1.2M one.
    for (DiskClass c : {DiskClass::Diskette360K, DiskClass::Diskette720K, DiskClass::Diskette1200K,
                        DiskClass::Diskette1440K, DiskClass::OtherDiskette}) {
        if (*figure <= DisketteCapacityBytes(c)) return c;
    }
    // The figure is larger than every class in the list.
    return d.kind == DriveKind::Floppy ? DiskClass::OtherDiskette : DiskClass::Unrecognised;
}

// Applies only where the profile gives no cluster size; MakeDrive then replaces it by the image's
// own when the first medium is an image.
uint32_t DefaultClusterBytes(DriveKind kind, DiskClass cls) {
    switch (kind) {
        case DriveKind::Fixed:
        case DriveKind::Network:
        case DriveKind::Bernoulli:
            return kFixedClusterBytes;
        case DriveKind::Ram:
            return kDisketteClusterBytes;
        case DriveKind::Floppy:
        case DriveKind::Removable:
            break;
    }
    return (cls == DiskClass::Diskette360K || cls == DiskClass::Diskette720K)
               ? kDoubleDensityClusterBytes
               : kDisketteClusterBytes;
}

// The images of the machine by file: an image named by several media (the same diskette in
// two places of a set) is opened once, so that no copy of it writes over another.
using OpenImages = std::map<fs::path, std::shared_ptr<diskimage::FatImage>>;

// Whether every medium of the profile that names the image is write-protected.
bool OnlyWriteProtected(const MachineProfile& profile, const fs::path& image) {
    // One writable medium is enough to answer false, because the image is opened once for all of
    // them and must then allow writing.
    for (const auto& d : profile.drives) {
        if (!d) continue;
        for (const MediumProfile& m : d->media)
            if (m.image == image && !m.write_protected) return false;
    }
    return true;
}

// A drive with its media; an image medium's image is opened here. The error names the
// image and the profile key of the medium.
text::Result<Drive, ProfileInputError> MakeDrive(const MachineProfile& profile,
                                                 const DriveProfile& p, char letter,
                                                 OpenImages& images) {
    const std::string file = profile.source.empty() ? "default machine" : profile.source.string();
    Drive d;
    d.kind = p.kind;
    for (size_t i = 0; i < p.media.size(); ++i) {
        const MediumProfile& mp = p.media[i];
        Medium m;
        m.folder = mp.folder;
        m.label = mp.label;
        m.write_protected = mp.write_protected;
        m.free_bytes = mp.free_bytes;
        m.total_bytes = mp.total_bytes;
        // An image opened for an earlier medium, on this drive or another, is shared. The medium
        // becomes write-protected if the image is, and stays so if the profile says so. A folder
        // medium has an empty image path, which is never put into the map.
        if (const auto known = images.find(mp.image); known != images.end()) {
            m.image = known->second;
            m.image_file = mp.image;
            m.write_protected = m.write_protected || m.image->WriteProtected();
        } else if (!mp.image.empty()) {
            bool write_protected = OnlyWriteProtected(profile, mp.image);
            auto image = detail::OpenMediumImage(mp.image, write_protected);
            if (!image) {
                // Media are numbered from 1 in the key: the only medium of A: is "drives.A.path",
                // the second of several "drives.A.media[2]".
                const std::string key =
                    std::string("drives.") + letter +
                    (p.media.size() == 1 ? ".path" : ".media[" + std::to_string(i + 1) + "]");
                ProfileInputError error;
                error.code = ProfileErrorCode::NoFolder;
                error.where.file = file;
                error.where.key = key;
                // An origin kept by the profile takes the place of the file and key in the
                // message.
                error.message = (p.origin.empty() ? file + ": " + key : p.origin) + ": " +
                                image.error().message;
                return error;
            }
            m.image = std::move(image).value();
            m.image_file = mp.image;
            // The two flags can differ: when a protected and a writable medium name the same
            // image, it is opened for writing, yet the first medium stays protected.
            m.write_protected = m.write_protected || write_protected;
            images.emplace(mp.image, m.image);
        }
        d.media.push_back(std::move(m));
    }
    // Needs the media in place, since the size of the first one's image may decide the class; the
    // default cluster size in turn needs the class.
    d.disk_class = DeriveDiskClass(p, ImageTotalBytes(d));
    d.inserted = p.inserted;
    d.door_open = p.door_open;
    d.cluster_bytes =
        p.cluster_bytes != 0 ? p.cluster_bytes : DefaultClusterBytes(p.kind, d.disk_class);
    // The image's real cluster size beats the default but not a size set in the profile: 2 sectors
    // of 512 bytes give 1024.
    if (p.cluster_bytes == 0 && !d.media.empty() && d.media[0].image) {
        const DiskFree f = d.media[0].image->GetDiskFree();
        d.cluster_bytes = uint32_t{f.sectors_per_cluster} * f.bytes_per_sector;
    }
    for (Medium& m : d.media) {
        if (m.image) continue;  // an image's figures are its own
        // A diskette of a given capacity starts with what its files leave free.
        if (p.disk_class) {
            // The total is filled in before the free space, which is worked out from it. Files
            // count in whole clusters, so one of 100 bytes takes 512 where clusters have 512
            // bytes.
            const uint32_t capacity = DisketteCapacityBytes(*p.disk_class);
            if (!m.total_bytes) m.total_bytes = capacity;
            if (!m.free_bytes) {
                const uint64_t used = host::UsedBytes(m.folder.string(), d.cluster_bytes);
                // Compared before subtracting, because the unsigned difference would wrap to a
                // huge figure when the folder holds more than the diskette could.
                m.free_bytes =
                    used >= *m.total_bytes ? 0 : static_cast<uint32_t>(*m.total_bytes - used);
            }
        }
        (void)host::OpenRoot(m);  // the folder the run starts with is kept
    }
    return d;
}

// Compares whole components, so /a/bc is not inside /a/b, while a folder is inside itself. Links
// are not resolved here; the caller gives the installer's path with its links already followed.
bool IsInside(const fs::path& folder, const fs::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

}  // namespace

// Takes either case, so 'c' and 'C' both give 2. The -1 for anything else can go straight to
// FindDrive, which answers null.
int DriveIndex(char letter) {
    if (!IsAsciiLetter(letter)) return -1;
    return UpperAscii(letter) - 'A';
}

// Makes no range check; the index must be that of a drive.
char DriveLetter(int index) {
    return static_cast<char>('A' + index);
}

// Null covers both an index out of range and a letter the machine has no drive for. The pointer
// leads into pc.drives and must not outlive it.
Drive* FindDrive(VirtualPc& pc, int index) {
    if (index < 0 || index >= kDriveCount || !pc.drives[static_cast<size_t>(index)]) return nullptr;
    return &*pc.drives[static_cast<size_t>(index)];
}

const Drive* FindDrive(const VirtualPc& pc, int index) {
    if (index < 0 || index >= kDriveCount || !pc.drives[static_cast<size_t>(index)]) return nullptr;
    return &*pc.drives[static_cast<size_t>(index)];
}

// Decides which drives may be emptied, swapped or have their door opened; a Bernoulli drive counts
// among them.
bool IsRemovableKind(DriveKind kind) {
    return kind == DriveKind::Floppy || kind == DriveKind::Removable ||
           kind == DriveKind::Bernoulli;
}

// The inserted number starts at 1, with 0 for an empty drive, so 2 means media[1]. An open door
// hides the medium without removing it.
Medium* ReadyMedium(VirtualPc& pc, int index) {
    Drive* d = FindDrive(pc, index);
    if (d == nullptr || d->door_open || d->inserted < 1 ||
        d->inserted > static_cast<int>(d->media.size())) {
        return nullptr;
    }
    return &d->media[static_cast<size_t>(d->inserted - 1)];
}

const Medium* ReadyMedium(const VirtualPc& pc, int index) {
    // The cast spares a second copy of the checks: the other overload changes nothing, and its
    // result becomes const again.
    return ReadyMedium(const_cast<VirtualPc&>(pc), index);
}

// Works in a fixed order: find or make the installer's drive, build the drives, set the
// directories with the faults put aside, then put the faults back and clear the error state.
text::Result<VirtualPc, ProfileInputError> CreateVirtualPc(
    MachineProfile profile, const std::filesystem::path& installer_file) {
    VirtualPc pc;
    std::error_code ec;
    // Links are followed so that IsInside can compare the path with the media folders, and parts
    // that do not exist are allowed. With ec, a failure does not throw.
    if (!installer_file.empty())
        pc.installer_file = fs::weakly_canonical(fs::absolute(installer_file, ec), ec);
    const fs::path installer_dir = pc.installer_file.parent_path();

    // The installer's folder must be on a drive; otherwise it becomes A:.
    int installer_drive = -1;
    // The lowest letter whose inserted medium holds the installer's folder wins; drives without an
    // inserted medium are passed over.
    for (int i = 0; i < kDriveCount && installer_drive < 0 && !installer_file.empty(); ++i) {
        const auto& dp = profile.drives[static_cast<size_t>(i)];
        if (!dp || dp->inserted < 1) continue;
        const MediumProfile& in = dp->media[static_cast<size_t>(dp->inserted - 1)];
        // A medium without a folder is compared by its image file, so a path that goes on below
        // the image file counts as inside it.
        if (IsInside(in.folder.empty() ? in.image : in.folder, installer_dir)) {
            installer_drive = i;
        }
    }
    if (installer_file.empty()) {
        // Without an installer the machine starts on C:, or on the first drive the profile has
        // when there is no C:.
        installer_drive = profile.drives[kDefaultDriveC] ? kDefaultDriveC : 0;
        for (int i = 0; i < kDriveCount && !profile.drives[static_cast<size_t>(installer_drive)];
             ++i)
            installer_drive = i;
    } else if (installer_drive < 0) {
        // Replaces whatever the profile had at A: with a floppy that holds the installer's folder.
        DriveProfile a;
        a.kind = DriveKind::Floppy;
        MediumProfile m;
        m.folder = installer_dir;
        a.media.push_back(m);
        profile.drives[0] = a;
        installer_drive = 0;
    }
    // Shared by all drives while they are built, so an image named on two of them is opened once;
    // afterwards the media keep the images alive.
    OpenImages images;
    for (int i = 0; i < kDriveCount; ++i) {
        if (profile.drives[static_cast<size_t>(i)]) {
            auto drive =
                MakeDrive(profile, *profile.drives[static_cast<size_t>(i)], DriveLetter(i), images);
            if (!drive) return drive.error();
            pc.drives[static_cast<size_t>(i)] = std::move(drive).value();
        }
    }
    // Moved only now, since MakeDrive reads the whole profile for every drive; from here on
    // pc.profile is the one to use.
    pc.profile = std::move(profile);
    // One counter for each fault, sized before the faults are moved out of the profile below, when
    // the list would give 0.
    pc.fault_counters.resize(pc.profile.faults.size());
    pc.memory_free_bytes = pc.profile.facts.free_memory_bytes;

    // The machine's own set-up is not subject to the profile's faults.
    std::vector<FaultProfile> faults = std::move(pc.profile.faults);
    // A moved-from vector may hold anything, so it is emptied explicitly.
    pc.profile.faults.clear();
    pc.default_drive = installer_drive;
    if (installer_file.empty()) {
        // No installer folder to change to.
    } else if (auto dos = HostToDosPath(pc, installer_dir); dos && !dos->empty()) {
        (void)DosChangeDirectory(pc, *dos);
    }
    if (!pc.profile.current_directory.empty()) {
        const std::string& cd = pc.profile.current_directory;
        // Unlike the installer's folder, whose change may fail unnoticed, a current_directory of
        // the profile that cannot be entered stops the machine from being built.
        if (!DosChangeDirectory(pc, cd).ok()) {
            const std::string file =
                pc.profile.source.empty() ? "default machine" : pc.profile.source.string();
            ProfileInputError error;
            error.code = ProfileErrorCode::NoFolder;
            error.where.file = file;
            error.where.key = "current_directory";
            error.message = file + ": current_directory: " + cd + " is not an existing directory";
            return error;
        }
        // The default drive is taken from the path's first character, so the profile must write
        // current_directory with its drive letter.
        pc.default_drive = DriveIndex(cd[0]);
    }
    pc.profile.faults = std::move(faults);
    // Wipes the traces of the set-up's own calls, so the program starts with no error pending.
    ClearErrorState(pc.error);
    return pc;
}

// The installer's path is recorded only after its folder has been entered, which proves that the
// folder exists; the file itself is not looked for.
bool PlaceInstaller(VirtualPc& pc, const std::string& dos_path) {
    const size_t slash = dos_path.find_last_of('\\');
    // Wants a full path such as A:\SETUP.EXE: a letter, a colon and a backslash somewhere.
    if (dos_path.size() < 3 || dos_path[1] != ':' || slash == std::string::npos) return false;
    const int drive = DriveIndex(dos_path[0]);
    if (FindDrive(pc, drive) == nullptr) return false;
    // A backslash at index 2 is the root's own and has to stay: A:\SETUP.EXE gives A:\, while
    // A:\DIR\SETUP.EXE gives A:\DIR.
    const std::string folder = dos_path.substr(0, slash == 2 ? 3 : slash);
    // The machine's own set-up is not subject to the profile's faults.
    std::vector<FaultProfile> faults = std::move(pc.profile.faults);
    pc.profile.faults.clear();
    const bool changed = DosChangeDirectory(pc, folder).ok();
    // The profile's directory has the last word, so it is entered again after the installer's
    // folder.
    if (changed && !pc.profile.current_directory.empty()) {
        (void)DosChangeDirectory(pc, pc.profile.current_directory);
    }
    pc.profile.faults = std::move(faults);
    ClearErrorState(pc.error);
    // Tested only after the faults are back and the error state is cleared, so that a refusal
    // leaves both in order.
    if (!changed) return false;
    pc.installer_dos_path = UpperCase(dos_path);
    if (pc.profile.current_directory.empty()) pc.default_drive = drive;
    return true;
}

// Number 0 empties a removable drive, while a fixed one accepts only its medium 1. A successful
// call also closes the door.
bool InsertMedium(VirtualPc& pc, char drive, int n) {
    Drive* d = FindDrive(pc, DriveIndex(drive));
    if (d == nullptr || n < 0 || n > static_cast<int>(d->media.size())) return false;
    if (!IsRemovableKind(d->kind) && n != 1) return false;
    // Another medium starts at its root, as DOS does after a disk change.
    if (n != d->inserted) d->current_directory.clear();
    d->inserted = n;
    d->door_open = false;
    return true;
}

// The medium and the current directory stay as they are, so closing the door makes the same medium
// ready again.
bool SetDoorOpen(VirtualPc& pc, char drive, bool open) {
    Drive* d = FindDrive(pc, DriveIndex(drive));
    if (d == nullptr || !IsRemovableKind(d->kind)) return false;
    d->door_open = open;
    return true;
}

// Takes the drive in pc.last_media_drive when that is removable, otherwise the first removable
// drive with more than one medium; nothing when there is neither.
std::optional<std::pair<char, int>> InsertNextMedium(VirtualPc& pc) {
    int index = -1;
    if (const Drive* d = FindDrive(pc, pc.last_media_drive);
        d != nullptr && IsRemovableKind(d->kind)) {
        index = pc.last_media_drive;
    }
    for (int i = 0; i < kDriveCount && index < 0; ++i) {
        const Drive* d = FindDrive(pc, i);
        if (d != nullptr && IsRemovableKind(d->kind) && d->media.size() > 1) index = i;
    }
    if (index < 0) return std::nullopt;
    const Drive* d = FindDrive(pc, index);
    // Counts round from 1: with three media, 1 leads to 2, 3 back to 1, and an empty drive (0) to
    // 1.
    const int next = d->inserted % static_cast<int>(d->media.size()) + 1;
    InsertMedium(pc, DriveLetter(index), next);
    return std::make_pair(DriveLetter(index), next);
}

// Compares images rather than drives, so a file opened through another drive that holds the same
// image counts too.
bool ImageFilesOpen(const VirtualPc& pc, int index) {
    const Medium* m = ReadyMedium(pc, index);
    if (m == nullptr || !m->image) return false;
    return pc.files.AnyOpen([&](const OpenFile& f) {
        return f.image_handle != 0 && detail::ImageOf(pc, f) == m->image.get();
    });
}

// The same text is kept once, so a program that retries a failing call does not fill the list.
void KeepImageNote(VirtualPc& pc, const std::string& message) {
    if (std::find(pc.image_notes.begin(), pc.image_notes.end(), message) == pc.image_notes.end())
        pc.image_notes.push_back(message);
}

// Reads the image file anew for every medium that holds it. Nothing happens while files are open
// on it, as their handles belong to the image object that would be replaced.
void ReopenImage(VirtualPc& pc, int index) {
    Medium* m = ReadyMedium(pc, index);
    if (m == nullptr || !m->image || ImageFilesOpen(pc, index)) return;
    // A reference of its own, so the old image stays alive for its protection to be read while the
    // media are switched over.
    const std::shared_ptr<diskimage::FatImage> before = m->image;
    std::vector<Medium*> holders;  // every medium holding the image
    for (int i = 0; i < kDriveCount; ++i) {
        Drive* d = FindDrive(pc, i);
        if (d == nullptr) continue;
        for (Medium& other : d->media)
            if (other.image == before) holders.push_back(&other);
    }
    // Starts from the old image's state, so one that was opened write-protected stays so.
    bool write_protected = before->WriteProtected();
    auto again = detail::OpenMediumImage(m->image_file, write_protected);
    for (Medium* holder : holders) {
        if (again) {
            holder->image = again.value();
        } else {
            // The medium keeps the old image but takes no more writes, since the file on the host
            // may no longer match it.
            holder->write_protected = true;
        }
    }
    if (!again) KeepImageNote(pc, again.error().message);
}

int RemovableMediaCount(const VirtualPc& pc, char drive) {
    const Drive* d = FindDrive(pc, DriveIndex(drive));
    if (d == nullptr || !IsRemovableKind(d->kind)) return 0;
    return static_cast<int>(d->media.size());
}

// Puts each medium in turn into the drive, door closed and at its root, and asks passes about it.
// Media are numbered from 1, and the answer keeps their order.
std::vector<int> MediaPassing(VirtualPc& pc, char drive, const std::function<bool(int n)>& passes) {
    std::vector<int> passed;
    Drive* d = FindDrive(pc, DriveIndex(drive));
    if (d == nullptr || !IsRemovableKind(d->kind)) return passed;
    // The drive as it was, put back however the checks end.
    struct Restore {
        Drive& drive;
        int inserted;
        bool door_open;
        std::string current_directory;
        // Done in a destructor, so the drive is put back even when passes throws.
        ~Restore() {
            drive.inserted = inserted;
            drive.door_open = door_open;
            drive.current_directory = current_directory;
        }
    } restore{*d, d->inserted, d->door_open, d->current_directory};
    const int count = static_cast<int>(d->media.size());
    for (int n = 1; n <= count; ++n) {
        d->inserted = n;
        d->door_open = false;
        d->current_directory.clear();
        if (passes(n)) passed.push_back(n);
    }
    return passed;
}

namespace {
// The space of the host file system the folder lies on; nothing when the host cannot tell.
std::optional<struct statvfs> HostSpace(const Medium& m) {
    struct statvfs vfs {};
    if (::statvfs(m.folder.c_str(), &vfs) != 0) return std::nullopt;
    return vfs;
}
// Limits the figure before it is narrowed: 5 GiB cut straight to 32 bits would come out as 1 GiB.
uint32_t Cap(uint64_t bytes) {
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, kMaxReportedBytes));
}
}  // namespace

// An image's own figure comes first, then the profile's, then the host's. Nothing means no ready
// medium, while a host that cannot answer gives 0.
std::optional<uint32_t> DriveFreeBytes(const VirtualPc& pc, int index) {
    const Medium* m = ReadyMedium(pc, index);
    if (m == nullptr) return std::nullopt;
    if (m->image) return m->image->GetDiskFree().free_bytes;
    if (m->free_bytes) return Cap(*m->free_bytes);
    const auto vfs = HostSpace(*m);
    if (!vfs) return 0;
    // f_bavail counts blocks open to ordinary users, in units of f_frsize.
    return Cap(static_cast<uint64_t>(vfs->f_bavail) * vfs->f_frsize);
}

std::optional<uint32_t> DriveTotalBytes(const VirtualPc& pc, int index) {
    const Medium* m = ReadyMedium(pc, index);
    if (m == nullptr) return std::nullopt;
    if (m->image) return m->image->GetDiskFree().total_bytes;
    // The total is raised to the free space where the profile gives less, so a drive does not
    // report more free than it holds.
    if (m->total_bytes) return Cap(std::max(*m->total_bytes, m->free_bytes.value_or(0)));
    const auto vfs = HostSpace(*m);
    const uint64_t host = vfs ? static_cast<uint64_t>(vfs->f_blocks) * vfs->f_frsize : 0;
    return Cap(std::max<uint64_t>(host, m->free_bytes.value_or(0)));
}

// Memory is kept as one figure without blocks, so all that is free counts as one piece.
uint32_t LargestFreeBlock(const VirtualPc& pc) {
    return pc.memory_free_bytes;
}

// Takes all or nothing: a request larger than the free memory changes nothing.
bool TakeMemory(VirtualPc& pc, uint32_t bytes) {
    if (bytes > pc.memory_free_bytes) return false;
    pc.memory_free_bytes -= bytes;
    return true;
}

void GiveBackMemory(VirtualPc& pc, uint32_t bytes) {
    // Added in 64 bits so the sum cannot wrap, then held to the amount the machine started with,
    // even if more is given back than was taken.
    const uint64_t sum = static_cast<uint64_t>(pc.memory_free_bytes) + bytes;
    pc.memory_free_bytes =
        static_cast<uint32_t>(std::min<uint64_t>(sum, pc.profile.facts.free_memory_bytes));
}

// Only the name asked for is raised to upper case, so the profile's names must already be upper
// case to be found.
std::optional<std::string> EnvironmentString(const VirtualPc& pc, std::string_view name) {
    const std::string up = UpperCase(name);
    for (const auto& [k, v] : pc.profile.environment) {
        if (k == up) return v;
    }
    return std::nullopt;
}

// Only floppy drives count, not other removable ones.
int DisketteDriveCount(const VirtualPc& pc) {
    int count = 0;
    for (int i = 0; i < kDriveCount; ++i) {
        const Drive* d = FindDrive(pc, i);
        if (d != nullptr && d->kind == DriveKind::Floppy) ++count;
    }
    return std::min(count, kMaxBiosDiskettes);
}

namespace {
bool IsMonoAdapter(const std::string& video) {
    return video == "MDA" || video.find("HGC") != std::string::npos || video == "Hercules InColor";
}
}  // namespace

// The count field holds the number less one, so both one drive and none leave it 0; the separate
// diskette bit tells them apart. Three drives put 2 in the field.
uint16_t BiosEquipmentWord(const VirtualPc& pc) {
    uint16_t word = 0;
    const int diskettes = DisketteDriveCount(pc);
    if (diskettes > 0) {
        word |= static_cast<uint16_t>(bios::kEquipmentDiskettes |
                                      (diskettes - 1) << bios::kEquipmentDisketteCountShift);
    }
    if (pc.profile.facts.coprocessor) word |= bios::kEquipmentCoprocessor;
    // A monochrome text mode counts as mono even on a colour adapter.
    const bool mono = IsMonoAdapter(pc.profile.facts.video) ||
                      pc.profile.facts.video_mode == bios::kMonoVideoMode;
    word |= mono ? bios::kEquipmentVideoMono : bios::kEquipmentVideoColour80;
    return word;
}

uint8_t BiosKeyboardFlags96(const VirtualPc& pc) {
    return pc.profile.facts.enhanced_keyboard ? bios::kKeyboardEnhanced : 0;
}

uint8_t BiosVideoMode(const VirtualPc& pc) {
    return pc.profile.facts.video_mode;
}

// Only VGA and MCGA adapters answer; nothing stands for a BIOS without this call.
std::optional<uint8_t> BiosDisplayCombination(const VirtualPc& pc) {
    const auto& f = pc.profile.facts;
    if (f.video == "VGA") {
        return f.monochrome_display ? bios::kDisplayVgaMono : bios::kDisplayVgaColour;
    }
    if (f.video == "MCGA") {
        return f.monochrome_display ? bios::kDisplayMcgaMono : bios::kDisplayMcgaColour;
    }
    return std::nullopt;
}

uint16_t BiosMemoryKb(const VirtualPc& pc) {
    return pc.profile.facts.conventional_kb;
}

uint16_t BiosExtendedMemoryKb(const VirtualPc& pc) {
    // The BIOS answers in 16 bits; without the limit 65536 KB would come out as 0.
    return static_cast<uint16_t>(std::min<uint32_t>(pc.profile.facts.extended_kb, 0xFFFF));
}

uint32_t ExtendedMemoryFreeKb(const VirtualPc& pc) {
    return pc.profile.facts.extended_free_kb;
}

bool ExpandedMemoryPresent(const VirtualPc& pc) {
    return !pc.profile.facts.ems_version.empty();
}

// Expects one digit, a point and one digit: "4.0" gives 0x40 and "3.2" gives 0x32. Any other
// length, an empty version included, gives 0.
uint8_t ExpandedMemoryVersionBcd(const VirtualPc& pc) {
    const std::string& v = pc.profile.facts.ems_version;
    if (v.size() != 3) return 0;
    return static_cast<uint8_t>((v[0] - '0') << 4 | (v[2] - '0'));
}

// A page count in the profile has no effect unless a version is given as well.
uint16_t ExpandedMemoryPages(const VirtualPc& pc) {
    return ExpandedMemoryPresent(pc) ? pc.profile.facts.ems_pages : 0;
}

DosVersion GetDosVersion(const VirtualPc& pc) {
    return pc.profile.facts.dos_version;
}

DiskClass GetDiskClass(const VirtualPc& pc, int index) {
    const Drive* d = FindDrive(pc, index);
    return d == nullptr ? DiskClass::Invalid : d->disk_class;
}

}  // namespace kvx::vpc
