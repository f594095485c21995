// The virtual PC: one struct holding the whole machine state of a run (drives and media,
// current directories, open files, directory aliases, error state, memory budget, facts),
// and the operations on drives, media, memory and BIOS facts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diskimage/dos_records.h"
#include "platform/vpc/error_state.h"
#include "platform/vpc/profile.h"

namespace kvx::diskimage {
class FatImage;
}

namespace kvx::vpc {

inline constexpr uint32_t kMaxReportedBytes = 2'147'483'647;  // space figures are capped
inline constexpr uint32_t kFixedClusterBytes = 2048;
inline constexpr uint16_t kBytesPerSector = 512;

struct HostFd;

// The medium's folder as a directory handle, opened once and kept, so that every operation
// works below the folder the run started with even if its path is later swapped.
struct KeptRoot {
    std::filesystem::path folder;  // the folder it was opened for
    std::shared_ptr<const HostFd> handle;
};

struct Medium {
    std::filesystem::path folder;  // absolute host folder, the medium's root
    std::string label;
    std::optional<uint32_t> free_bytes;  // set when the profile gives a figure; tracked
    std::optional<uint32_t> total_bytes;
    bool write_protected = false;
    mutable KeptRoot root;  // see host::OpenRoot
    // A medium held in a disk image (folder empty): the image, open while the machine
    // lives, and its file. Label and space figures are then the image's.
    std::shared_ptr<diskimage::FatImage> image;
    std::filesystem::path image_file;
};

struct Drive {
    DriveKind kind = DriveKind::Fixed;
    DiskClass disk_class = DiskClass::HardDisk;
    std::vector<Medium> media;
    int inserted = 1;  // 1-based; 0 = none
    bool door_open = false;
    uint32_t cluster_bytes = kFixedClusterBytes;
    std::string current_directory;  // DOS form without drive and leading '\': "PROD\SUB"
};

// An owned host file descriptor; closes on destruction.
struct HostFd {
    int fd = -1;
    HostFd() = default;
    explicit HostFd(int f) : fd(f) {}
    HostFd(HostFd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    HostFd& operator=(HostFd&& o) noexcept;
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    ~HostFd();
};

using diskimage::OpenMode;

enum class DeviceKind : uint8_t { None, Nul, ExpandedMemory };

// A file created over an existing one (3Ch): its content has no name (or a temporary one)
// until the handle is closed, when it takes the old file's name in one step. Dropped
// without a close, it is gone and the old file stays as it was.
struct PendingReplace {
    HostFd folder;          // the folder both names lie in (a path-only handle)
    std::string target;     // the old file's host name
    std::string temporary;  // the new content's temporary host name; "" while it has none
    PendingReplace() = default;
    PendingReplace(PendingReplace&& o) noexcept;
    PendingReplace& operator=(PendingReplace&& o) noexcept;
    PendingReplace(const PendingReplace&) = delete;
    PendingReplace& operator=(const PendingReplace&) = delete;
    ~PendingReplace();  // removes a temporary name still there
};

struct OpenFile {
    HostFd host;
    int drive = 0;   // 0 = A:
    int medium = 0;  // 1-based medium the file was opened on
    OpenMode mode = OpenMode::Read;
    DeviceKind device = DeviceKind::None;
    std::string host_relative;   // path below the medium root, '/' separated
    std::string dos_path;        // full DOS path it was opened as
    bool written = false;        // data written: the archive bit is set on close
    bool stamp_set = false;      // a date and time was set: applied again on close
    bool stamp_current = false;  // the file's time is the one set (nothing written since)
    int64_t stamp_unix = 0;
    uint32_t image_handle = 0;  // the image's handle of a file on a disk image; 0 = none
    std::optional<PendingReplace> replace;  // created over an existing file, not yet closed

    // Back to a closed file: the handle closed and a pending new content dropped (as its
    // destruction would), the strings emptied with their room kept.
    void Clear();
};

using DosHandle = uint16_t;
inline constexpr DosHandle kFirstFileHandle = 5;  // 0-4 are the standard devices
inline constexpr size_t kMaxOpenFiles = 40;

// The open files by DOS handle: one slot for each handle from kFirstFileHandle on, kept
// for the run, so that opening a file allocates nothing and a slot's strings keep their
// room. A handle outside the slots is never open.
class OpenFileTable {
  public:
    size_t size() const { return count_; }
    size_t count(DosHandle h) const { return find(h) != nullptr ? 1 : 0; }
    OpenFile* find(DosHandle h);
    const OpenFile* find(DosHandle h) const;
    // Takes a closed file's place under a free handle; false when h has no slot or is open.
    bool emplace(DosHandle h, OpenFile&& f);
    // Closes the file of h (nothing when it is not open).
    void erase(DosHandle h);
    template <typename Predicate>
    bool AnyOpen(Predicate predicate) const {
        for (size_t i = 0; i < kMaxOpenFiles; ++i)
            if (used_[i] && predicate(slots_[i])) return true;
        return false;
    }

    // The slot of a free handle being filled in place: it becomes the open file of the
    // handle by Keep, and is cleared again when the claim ends without it.
    class Claim {
      public:
        Claim(OpenFileTable& table, DosHandle h);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        OpenFile& file() { return table_.slots_[index_]; }
        void Keep();

      private:
        OpenFileTable& table_;
        size_t index_;
        bool kept_ = false;
    };

  private:
    static bool SlotOf(DosHandle h, size_t& index);
    std::array<OpenFile, kMaxOpenFiles> slots_;
    std::array<bool, kMaxOpenFiles> used_{};
    size_t count_ = 0;
};

// Counts of an injected fault while the run goes on.
struct FaultCounter {
    uint32_t failures = 0;
    uint64_t bytes_passed = 0;
    uint32_t calls_seen = 0;  // matching calls so far, for after_calls
};

struct FolderNameCache;
namespace detail {
struct ServiceScratch;
}  // namespace detail

struct VirtualPc {
    MachineProfile profile;                                // facts, environment, faults, programs
    std::array<std::optional<Drive>, kDriveCount> drives;  // [0] = A:
    int default_drive = 0;                                 // 0 = A:
    ErrorState error;
    uint32_t memory_free_bytes = 0;  // largest free block of the DOS memory budget
    uint8_t border_colour = 0;  // the screen's border (overscan) colour; black as the BIOS sets it
    OpenFileTable files;        // by DOS handle; 0-4 are the standard devices
    std::vector<FaultCounter> fault_counters;  // one per profile.faults entry
    // Each folder's names as read once: DOS name to host name and back, with the ~N
    // aliases given out for the run, kept while the folder is unchanged (see
    // detail::FolderNames).
    std::shared_ptr<FolderNameCache> folder_names;
    // Paths and texts the file services reuse (see detail::ServiceScratch); made on first use.
    mutable std::shared_ptr<detail::ServiceScratch> scratch;
    std::filesystem::path installer_file;  // host path of the installer's own file
    // The installer's own file as a DOS path, when the run was given one (a file on a
    // drive, read through the drives); it then wins over installer_file.
    std::string installer_dos_path;
    int last_media_drive = -1;  // drive the hotkey changes media in; -1 = first
    // What the run has to say about its disk images (a damaged image, an image a DOS
    // program could not be given), each once, for standard error at the end.
    std::vector<std::string> image_notes;
};

// Builds the machine for a run from a profile. installer_file is the host path of the
// installer's own file: when no drive holds its folder, that folder becomes A: (a floppy).
// The default drive is the installer's drive, its current directory the installer's
// folder, unless the profile sets current_directory. An empty installer_file claims no
// drive (the run's file is then named by its DOS path, see PlaceInstaller); the default
// drive is C: when there is one, else the first drive.
// Refuses a current_directory that names no existing directory.
text::Result<VirtualPc, ProfileInputError> CreateVirtualPc(
    MachineProfile profile, const std::filesystem::path& installer_file);

// Makes a file on the drives the installer's own file: InstallerDosPath gives dos_path
// (upper case, with drive and folder), its drive becomes the default drive and its folder
// that drive's current directory, unless the profile sets current_directory. False when
// the folder is not an existing directory.
bool PlaceInstaller(VirtualPc& pc, const std::string& dos_path);

// Drive number helpers: 0 = A:. Returns -1 for anything that is not a letter.
int DriveIndex(char letter);
char DriveLetter(int index);

// The drive for an index, or null when the letter is not mapped.
Drive* FindDrive(VirtualPc& pc, int index);
const Drive* FindDrive(const VirtualPc& pc, int index);

bool IsRemovableKind(DriveKind kind);

// The inserted medium of a drive, or null when the drive is absent, holds no medium or
// its door is open.
Medium* ReadyMedium(VirtualPc& pc, int index);
const Medium* ReadyMedium(const VirtualPc& pc, int index);

// Inserts medium n (1-based) into a drive; n = 0 removes the medium. Closes the door.
// False when the drive is absent or n is out of range. Open files on the old medium stay
// open but fail with drive not ready.
bool InsertMedium(VirtualPc& pc, char drive, int n);
bool SetDoorOpen(VirtualPc& pc, char drive, bool open);

// Terminal hotkey: puts the next medium (wrapping) into the removable drive last asked
// for media (the first removable drive with several media before that). Returns the drive
// letter and the medium number now inserted, or nothing when there is no such drive.
std::optional<std::pair<char, int>> InsertNextMedium(VirtualPc& pc);

// A disk image another program uses while the run waits for it (DOSBox): whether a file
// of the run is open on the drive's inserted image, and reading that image again when the
// program ended. An image the program left damaged is kept as it was read before, but
// write-protected, so that nothing the run writes goes over what the program wrote; the
// message is kept in image_notes.
bool ImageFilesOpen(const VirtualPc& pc, int index);
// Keeps a message about a disk image for standard error, once (VirtualPc::image_notes).
void KeepImageNote(VirtualPc& pc, const std::string& message);
void ReopenImage(VirtualPc& pc, int index);

// The media a removable drive holds; 0 when the drive is absent or fixed.
int RemovableMediaCount(const VirtualPc& pc, char drive);

// Which media of a removable drive pass a check: each medium is put into the drive in
// turn (door closed) and passes(n) is asked with it in; afterwards the drive is as it was
// (the same medium, door and current directory), also when passes throws. Returns the
// numbers that passed, in order; none for an absent or fixed drive.
std::vector<int> MediaPassing(VirtualPc& pc, char drive, const std::function<bool(int n)>& passes);

// Space figures of the drive's inserted medium, capped at kMaxReportedBytes. Nothing
// when the drive is absent or not ready.
std::optional<uint32_t> DriveFreeBytes(const VirtualPc& pc, int index);
std::optional<uint32_t> DriveTotalBytes(const VirtualPc& pc, int index);

// The DOS memory budget.
uint32_t LargestFreeBlock(const VirtualPc& pc);
bool TakeMemory(VirtualPc& pc, uint32_t bytes);  // false (nothing taken) when too little
void GiveBackMemory(VirtualPc& pc, uint32_t bytes);

// The environment string for a name (any case), or nothing.
std::optional<std::string> EnvironmentString(const VirtualPc& pc, std::string_view name);

// Bits and codes of the BIOS answers below.
namespace bios {
// The INT 11h equipment word: bit 0 diskette drives present, bits 6-7 their count less
// one, bit 1 a maths coprocessor, bits 4-5 the initial video mode (10b colour 80x25,
// 11b monochrome).
inline constexpr uint16_t kEquipmentDiskettes = 0x0001;
inline constexpr uint16_t kEquipmentCoprocessor = 0x0002;
inline constexpr int kEquipmentDisketteCountShift = 6;
inline constexpr uint16_t kEquipmentDisketteCountMask = 0x03;
inline constexpr uint16_t kEquipmentVideoColour80 = 0x0020;
inline constexpr uint16_t kEquipmentVideoMono = 0x0030;
// 0040:0096, bit 4: an enhanced (101/102-key) keyboard.
inline constexpr uint8_t kKeyboardEnhanced = 0x10;
// The monochrome text video mode (INT 10h AH=0Fh).
inline constexpr uint8_t kMonoVideoMode = 7;
// Active display codes of INT 10h AX=1A00h that BiosDisplayCombination gives.
inline constexpr uint8_t kDisplayVgaMono = 0x07;
inline constexpr uint8_t kDisplayVgaColour = 0x08;
inline constexpr uint8_t kDisplayMcgaMono = 0x0B;
inline constexpr uint8_t kDisplayMcgaColour = 0x0C;
}  // namespace bios

// BIOS and DOS facts.
uint16_t BiosEquipmentWord(const VirtualPc& pc);   // INT 11h
int DisketteDriveCount(const VirtualPc& pc);       // floppy drives, as the word says
uint8_t BiosKeyboardFlags96(const VirtualPc& pc);  // 0040:0096; bit 4 = enhanced keyboard
uint8_t BiosVideoMode(const VirtualPc& pc);        // INT 10h AH=0Fh
// INT 10h AH=0Bh BH=0: the border colour (0-15). A terminal has no border to show it in;
// the machine keeps it for whoever asks.
inline void BiosSetBorderColour(VirtualPc& pc, uint8_t colour) {
    pc.border_colour = colour & 0x0F;
}
inline uint8_t BiosBorderColour(const VirtualPc& pc) {
    return pc.border_colour;
}
// INT 10h AX=1A00h: active display code, or nothing when the adapter has no such call
// (before MCGA/VGA). Codes: 01 MDA, 02 CGA, 04 EGA colour, 05 EGA mono, 07 VGA mono,
// 08 VGA colour, 0B MCGA mono, 0C MCGA colour.
std::optional<uint8_t> BiosDisplayCombination(const VirtualPc& pc);
uint16_t BiosMemoryKb(const VirtualPc& pc);          // INT 12h
uint16_t BiosExtendedMemoryKb(const VirtualPc& pc);  // INT 15h AH=88h (capped at 65535)
uint32_t ExtendedMemoryFreeKb(const VirtualPc& pc);
bool ExpandedMemoryPresent(const VirtualPc& pc);         // the device EMMXXXX0 opens
uint8_t ExpandedMemoryVersionBcd(const VirtualPc& pc);   // INT 67h AH=46h AL, 0 when none
uint16_t ExpandedMemoryPages(const VirtualPc& pc);       // INT 67h AH=42h DX, 0 when none
DosVersion GetDosVersion(const VirtualPc& pc);           // INT 21h AH=30h
DiskClass GetDiskClass(const VirtualPc& pc, int index);  // Invalid for an absent drive

// From DOS 3.0 on a program can read its own path after its environment.
inline constexpr uint8_t kDosWithProgramPath = 3;

}  // namespace kvx::vpc
