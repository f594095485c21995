// Reading and writing FAT12/FAT16 images. The boot sector is checked once at open; every
// chain is followed with its bounds and a visited set, every directory entry is checked as
// it is read, and all access goes through offsets that were checked against the image's
// size, so a hostile image ends in an error naming it. Changes go to the in-memory copy and
// are written to the file, sector by sector, before a changing call returns.

#include "diskimage/fat_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/ascii.h"
#include "text/dos_names.h"

namespace kvx::diskimage {

namespace {

// The whole image is held in memory, so this also bounds the buffer: 128 << 20 is 134,217,728
// bytes. Open tests it before it allocates.
constexpr uint64_t kMaxImageBytes = 128ull << 20;  // small hard-disk images at most
constexpr uint32_t kMinImageBytes = 512;
// One flag in dirty_ stands for this many bytes whatever the volume's own sector size is, so a
// 4096-byte sector covers eight flags.
constexpr uint32_t kDirtyUnitBytes = 512;
constexpr uint32_t kEntryBytes = 32;
constexpr uint32_t kMaxDirectoryEntries = 65536;  // DOS's limit for one directory
constexpr uint32_t kMaxClusterBytes = 65536;
// The cluster count alone decides between FAT12 and FAT16. With 4084 clusters the highest number
// is 4085 (0xFF5), below the bad mark 0xFF7; with 65524 it is 65525 (0xFFF5), below 0xFFF7. A
// legal cluster number can therefore not be mistaken for a mark.
constexpr uint32_t kFat12MaxClusters = 4084;  // 4085 or more data clusters make FAT16
constexpr uint32_t kFat16MaxClusters = 65524;
// Every value from the end constant upwards ends a chain, here 0xFF8 to 0xFFF, so IsEnd compares
// with >=. Allocate and Truncate write the highest value as their end mark.
constexpr uint32_t kFat12End = 0xFF8, kFat12Bad = 0xFF7;
constexpr uint32_t kFat16End = 0xFFF8, kFat16Bad = 0xFFF7;
constexpr uint8_t kExtendedBootSignature = 0x29;
constexpr size_t kBootLabelOffset = 43;
constexpr uint8_t kEntryFree = 0x00;     // this entry and all after it are unused
constexpr uint8_t kEntryDeleted = 0xE5;  // an erased entry
constexpr uint8_t kEntryE5Stand = 0x05;  // a name starting with byte E5 is stored as 05
// This value contains the volume label bit 0x08. Code that looks for labels has to rule out 0x0F
// first, or it would take a long-name piece for a label.
constexpr uint8_t kAttrLongName = 0x0F;  // a long-name piece, not a file
// The bits a caller may change, 0x27 together. Directory and volume label are left out because
// they decide what kind of entry it is.
constexpr uint8_t kAttrChangeable = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
constexpr size_t kFcbChars = 11;
constexpr size_t kLabelChars = 11;
// Partition types of FAT12 and FAT16 volumes in a partition table.
constexpr uint8_t kPartitionTypes[] = {0x01, 0x04, 0x06, 0x0E};
// Four records of 16 bytes start here and end at 510, where the signature 55 AA follows.
constexpr size_t kPartitionTable = 446;

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters: 34
// 12 gives 0x1234. The caller must know that both bytes lie inside the image.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A power of two shares no bit with the number below it: 512 & 511 is 0, but 768 & 767 is 512.
// Zero would pass that test and is ruled out first.
bool PowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// "README.TXT" -> "README  TXT"; "" when the name is not a valid 8.3 name.
std::string FcbName(std::string_view name) {
    // The code below would split these two at their dot, so they are padded as a whole.
    // MakeDirectory needs them for the first two entries of a new directory.
    if (name == "." || name == "..")
        return std::string(name) + std::string(kFcbChars - name.size(), ' ');
    if (!IsDosFileName(name, DosNameCase::UpperOnly)) return "";
    const size_t dot = name.find('.');
    std::string base(name.substr(0, dot));
    std::string ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
    // Both parts are brought to full width, so the result has exactly the eleven characters that
    // WriteEntry copies.
    base.resize(kDosNameChars, ' ');
    ext.resize(kDosExtChars, ' ');
    return base + ext;
}

// Takes off the padding at the end and leaves blanks inside alone: "MY DISK    " becomes "MY
// DISK".
std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The label as a search reports it: the eleven characters with a dot after the eighth.
std::string LabelSearchName(const std::string& label) {
    // Up to eight characters need no dot. "MYDISK VOL1" becomes "MYDISK V.OL1", which
    // DosWildcardMatch can split like a file name.
    if (label.size() <= kDosNameChars) return label;
    return label.substr(0, kDosNameChars) + "." + label.substr(kDosNameChars);
}

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// Splits a DOS path below the root into upper-case components, "." and ".." taken away.
std::vector<std::string> Components(std::string_view path) {
    // "\SUB\..\GAMES\" gives GAMES alone; "" and "\" give an empty list, which Locate takes as the
    // root. A ".." at the root has no effect. Paths come without a drive letter: "A:" would be
    // kept as a component.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(UpperCase(part));
        }
        start = end + 1;
    }
    return parts;
}

// Joins the first count components for messages. Locate passes the index of the component it is
// looking for, which names the directory being searched; a count of 0 gives "\".
std::string DisplayPath(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < parts.size(); ++i) out += "\\" + parts[i];
    return out.empty() ? "\\" : out;
}

// "\" and "NAME" -> "\NAME"; "\SUB" and "NAME" -> "\SUB\NAME".
std::string ChildPath(std::string_view directory, std::string_view name) {
    return (directory == "\\" ? std::string() : std::string(directory)) + "\\" + std::string(name);
}

// The host's clock in DOS form, used where no clock_ has been set.
DosDateTime HostNow() {
    return DosDateTimeFromUnix(static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace

// The volume's geometry, all sector numbers relative to the volume's first sector.
struct FatImage::Layout {
    // Every byte position in the volume adds this. It is 0 when the image begins with its boot
    // sector; a partition that starts at sector 63 gives 63 * 512 = 32256.
    uint64_t base = 0;  // byte offset of the volume in the image
    uint32_t bytes_per_sector = 512;
    uint32_t sectors_per_cluster = 1;
    uint32_t fats = 2;
    uint32_t sectors_per_fat = 0;
    uint32_t root_entries = 0;
    uint32_t total_sectors = 0;
    // Counted in sectors. One reserved sector, two FATs of 9 sectors and 224 root entries with
    // 512-byte sectors give 1, 19 and 33 for the three starts.
    uint32_t fat_start = 0;
    uint32_t root_start = 0;
    uint32_t data_start = 0;
    uint32_t clusters = 0;  // data clusters: 2 .. clusters + 1
    // Counted once at open and kept in step by FatSet after that. A FAT entry changed in another
    // way would make the disk-full tests wrong.
    uint32_t free_clusters = 0;
    uint8_t media = 0;
    int fat_bits = 12;
    bool extended = false;  // an extended boot record (serial, label, type)
    uint32_t serial = 0;
};

// A path looked up: the directory that holds (or would hold) the last component, and the
// entry when it exists.
struct FatImage::Located {
    // The root has no entry of its own: raw stays null and offsets empty. Callers that go on to
    // use either must test this flag first.
    bool is_root = false;
    uint32_t directory = 0;  // first cluster of the holding directory, 0 = the root
    std::string name;        // the last component, upper case
    std::string where;       // "\SUB\NAME" for messages
    bool found = false;
    Slot slot;
    FatEntry entry;
    // Points into bytes_, which keeps its size once the image is open, so the pointer holds while
    // other entries and the FAT change. Null when nothing was found.
    uint8_t* raw = nullptr;         // the entry's 32 bytes in the image
    // Taken at the time of the lookup, so entries in a cluster that FreeSlot adds afterwards are
    // not in it.
    std::vector<uint64_t> offsets;  // the holding directory's entry offsets
};

// A negative descriptor marks an image that lives in memory alone. Nothing has to be written here,
// because changing calls flush before they return.
FatImage::~FatImage() {
    if (fd_ >= 0) ::close(fd_);
}

// Yields the bare error, which turns into whatever FatResult the calling method returns. The
// image's name goes in front, so each message tells which image it is about.
FatImageError FatImage::Fail(FatErrorCode code, std::string what) const {
    FatImageError e;
    e.code = code;
    e.where.file = name_;
    e.message = name_ + ": " + what;
    return e;
}

// Reads the whole file into bytes_ and lets CheckBootSector build the layout. The other methods
// use layout_ without testing it, so an image whose boot sector fails is not handed out.
FatResult<std::unique_ptr<FatImage>> FatImage::Open(const std::filesystem::path& image,
                                                    bool write_protected,
                                                    std::string display_name) {
    std::unique_ptr<FatImage> img(new FatImage());
    img->name_ = display_name.empty() ? image.string() : std::move(display_name);
    img->write_protected_ = write_protected;
    const int fd = ::open(image.c_str(), (write_protected ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return img->Fail(FatErrorCode::HostIo,
                         std::string("cannot open the image: ") + std::strerror(errno));
    // Stored at once, so that the destructor closes the file on every early return below.
    img->fd_ = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return img->Fail(FatErrorCode::HostIo, "not a regular file");
    if (static_cast<uint64_t>(info.st_size) > kMaxImageBytes)
        return img->Fail(
            FatErrorCode::Unsupported,
            "the image is larger than " + std::to_string(kMaxImageBytes >> 20) + " MiB");
    img->bytes_.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < img->bytes_.size()) {
        // pread may give fewer bytes than asked for, so the loop goes on from done. A result of 0
        // before the end means the file shrank after fstat; errno says nothing in that case.
        const ssize_t n = ::pread(fd, img->bytes_.data() + done, img->bytes_.size() - done,
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return img->Fail(FatErrorCode::HostIo,
                             std::string("cannot read the image: ") +
                                 (n < 0 ? std::strerror(errno) : "it became shorter"));
        done += static_cast<size_t>(n);
    }
    // Rounded up so that a partial last unit has a flag too: 1000 bytes need 2.
    img->dirty_.assign((img->bytes_.size() + kDirtyUnitBytes - 1) / kDirtyUnitBytes, false);
    if (auto r = img->CheckBootSector(); !r) return r.error();
    return img;
}

FatResult<std::unique_ptr<FatImage>> FatImage::FromBytes(std::vector<uint8_t> bytes,
                                                         std::string display_name,
                                                         bool write_protected) {
    // No descriptor is set here, so Flush clears the marks and writes nothing. Changes can then be
    // seen through this object only.
    std::unique_ptr<FatImage> img(new FatImage());
    img->name_ = std::move(display_name);
    img->write_protected_ = write_protected;
    if (bytes.size() > kMaxImageBytes)
        return img->Fail(FatErrorCode::Unsupported, "the image is too large");
    img->bytes_ = std::move(bytes);
    img->dirty_.assign((img->bytes_.size() + kDirtyUnitBytes - 1) / kDirtyUnitBytes, false);
    if (auto r = img->CheckBootSector(); !r) return r.error();
    return img;
}

// The boot sector's parameters, each checked; then the free clusters counted.
FatResult<text::Done> FatImage::CheckBootSector() {
    // The 512 bytes asked for here cover all that is read at offset 0 below, up to the signature
    // at 510 and 511.
    if (bytes_.size() < kMinImageBytes)
        return Fail(FatErrorCode::BadBootSector, "the image is " + std::to_string(bytes_.size()) +
                                                     " bytes, too short for a boot sector");
    // Reads and checks the parameters at byte offset base. It returns a layout instead of setting
    // layout_, because the try at 0 may fail where a partition succeeds. The caller has made sure
    // that 512 bytes follow base; the last one read is base + 42.
    auto read_at = [&](uint64_t base) -> FatResult<Layout> {
        const uint8_t* b = bytes_.data() + base;
        Layout l;
        l.base = base;
        l.bytes_per_sector = Le16(b + 11);
        l.sectors_per_cluster = b[13];
        const uint32_t reserved = Le16(b + 14);
        l.fats = b[16];
        l.root_entries = Le16(b + 17);
        // A 16-bit count of 0 means that the 32-bit field holds the number, as volumes of 65536
        // sectors or more need it.
        l.total_sectors = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
        l.media = b[21];
        l.sectors_per_fat = Le16(b + 22);
        auto bad = [&](const std::string& what) {
            return Fail(FatErrorCode::BadBootSector, "boot sector: " + what);
        };
        if (l.bytes_per_sector < 512 || l.bytes_per_sector > 4096 ||
            !PowerOfTwo(l.bytes_per_sector))
            return bad("bytes per sector " + std::to_string(l.bytes_per_sector) +
                       " (512, 1024, 2048 or 4096)");
        // Zero fails the power-of-two test. Sectors have at least 512 bytes, so the 64 KiB limit
        // allows 128 sectors in a cluster at most, which fits the 8-bit field that Info fills.
        if (!PowerOfTwo(l.sectors_per_cluster) ||
            l.sectors_per_cluster * l.bytes_per_sector > kMaxClusterBytes)
            return bad("sectors per cluster " + std::to_string(l.sectors_per_cluster));
        if (reserved == 0) return bad("no reserved sector");
        if (l.fats == 0 || l.fats > 4) return bad("FAT count " + std::to_string(l.fats));
        if (l.media != 0xF0 && l.media < 0xF8)
            return bad("media descriptor " + std::to_string(l.media));
        // FAT32 leaves this 16-bit field at 0 and keeps its FAT size elsewhere, so 0 is reported
        // as unsupported and not as damage.
        if (l.sectors_per_fat == 0)
            return Fail(FatErrorCode::Unsupported, "FAT32 volumes are not supported");
        if (l.root_entries == 0) return bad("no root directory entries");
        if (l.total_sectors == 0) return bad("total sectors 0");
        l.fat_start = reserved;
        // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, which is 14 sectors
        // of 512.
        const uint32_t root_sectors =
            (l.root_entries * kEntryBytes + l.bytes_per_sector - 1) / l.bytes_per_sector;
        // Added up in 64 bits, since a damaged sector could overflow less. Once data_start is
        // known to lie below total_sectors, both starts fit 32 bits and the subtraction for the
        // cluster count cannot wrap.
        const uint64_t root_start = uint64_t{reserved} + uint64_t{l.fats} * l.sectors_per_fat;
        const uint64_t data_start = root_start + root_sectors;
        if (data_start >= l.total_sectors)
            return bad("the FATs and root directory fill the whole volume");
        l.root_start = static_cast<uint32_t>(root_start);
        l.data_start = static_cast<uint32_t>(data_start);
        // Sectors at the end that do not fill a cluster are left out. A 1.44 MB floppy has (2880 -
        // 33) / 1 = 2847 clusters, so it is FAT12.
        l.clusters = (l.total_sectors - l.data_start) / l.sectors_per_cluster;
        if (l.clusters == 0) return bad("no data clusters");
        if (l.clusters > kFat16MaxClusters)
            return Fail(FatErrorCode::Unsupported,
                        "a volume of " + std::to_string(l.clusters) +
                            " clusters is FAT32, which is not supported");
        l.fat_bits = l.clusters <= kFat12MaxClusters ? 12 : 16;
        const uint64_t fat_bytes = uint64_t{l.sectors_per_fat} * l.bytes_per_sector;
        // Two 12-bit entries share three bytes: 9 sectors of 512 bytes hold 4608 * 2 / 3 = 3072
        // entries, enough for 2847 clusters and the two reserved entries 0 and 1. FatGet and
        // FatSet make no test of their own and rely on this one.
        const uint64_t fat_entries = l.fat_bits == 12 ? fat_bytes * 2 / 3 : fat_bytes / 2;
        if (fat_entries < uint64_t{l.clusters} + 2)
            return bad("a FAT of " + std::to_string(fat_entries) + " entries for " +
                       std::to_string(l.clusters) + " clusters");
        // Together with the cluster count this makes sure that ClusterOffset lands inside bytes_
        // for clusters 2 to clusters + 1.
        const uint64_t end = base + uint64_t{l.total_sectors} * l.bytes_per_sector;
        if (end > bytes_.size())
            return bad("the volume is " + std::to_string(end - base) +
                       " bytes, past the end of the image (" + std::to_string(bytes_.size()) +
                       " bytes)");
        l.extended = b[38] == kExtendedBootSignature;
        if (l.extended) l.serial = Le32(b + 39);
        return l;
    };
    // The image's start is tried as a boot sector first. Its error is kept, because that is what
    // gets reported when no partition fits either.
    auto first = read_at(0);
    // A boot sector starts with a jump; a partition table's sector with code of its own.
    const bool boot_jump = bytes_[0] == 0xEB || bytes_[0] == 0xE9;
    // A sector that begins with a jump is taken for a damaged boot sector and keeps its own error.
    // Reading it as a partition table would give a misleading one.
    if (!first && !boot_jump && bytes_[510] == 0x55 && bytes_[511] == 0xAA) {
        // A hard-disk image: the first FAT partition of the partition table.
        for (int i = 0; i < 4; ++i) {
            // A record holds its boot flag at byte 0, its type at 4 and its first sector at 8.
            // Records with another flag or type are passed over, empty ones among them.
            const uint8_t* p = bytes_.data() + kPartitionTable + i * 16;
            if ((p[0] != 0x00 && p[0] != 0x80) ||
                std::find(std::begin(kPartitionTypes), std::end(kPartitionTypes), p[4]) ==
                    std::end(kPartitionTypes))
                continue;
            // Computed in 64 bits so that a large sector number cannot wrap past the test below.
            // Start 0 would be the partition table itself.
            const uint64_t start = uint64_t{Le32(p + 8)} * 512;
            if (start == 0 || start + kMinImageBytes > bytes_.size())
                return Fail(FatErrorCode::BadBootSector,
                            "partition " + std::to_string(i + 1) + " starts past the image's end");
            auto part = read_at(start);
            // The first record that fits decides. When its boot sector is bad, the later ones are
            // not tried.
            if (!part) return part.error();
            layout_ = std::make_unique<Layout>(part.value());
            break;
        }
    }
    if (!layout_) {
        if (!first) return first.error();
        layout_ = std::make_unique<Layout>(first.value());
    }
    // Data clusters are numbered from 2, so the last one is clusters + 1. layout_ has to be set by
    // now, since FatGet reads it.
    uint32_t free = 0;
    for (uint32_t c = 2; c < layout_->clusters + 2; ++c)
        if (FatGet(c) == 0) ++free;
    layout_->free_clusters = free;
    return text::Done{};
}

// The serial is 0 when the boot sector has no extended record. The narrowing casts lose nothing: a
// sector has at most 4096 bytes and a cluster at most 128 sectors.
FatVolumeInfo FatImage::Info() const {
    FatVolumeInfo info;
    info.fat_bits = layout_->fat_bits;
    info.bytes_per_sector = static_cast<uint16_t>(layout_->bytes_per_sector);
    info.sectors_per_cluster = static_cast<uint8_t>(layout_->sectors_per_cluster);
    info.media_descriptor = layout_->media;
    info.total_clusters = layout_->clusters;
    info.free_clusters = layout_->free_clusters;
    info.serial = layout_->serial;
    info.volume_offset_bytes = layout_->base;
    return info;
}

// ---- Low level -------------------------------------------------------------------------

void FatImage::MarkDirty(uint64_t offset, uint64_t length) {
    // With a length of 0 at offset 0 the last unit computed below would wrap to a huge number.
    if (length == 0) return;
    // Marks every unit the range touches: offset 510 with length 4 marks units 0 and 1. The bytes
    // reach the file at the next Flush, so a change is made in bytes_, marked, and then flushed.
    for (uint64_t u = offset / kDirtyUnitBytes; u <= (offset + length - 1) / kDirtyUnitBytes; ++u)
        dirty_[u] = true;
}

// Neighbouring dirty units are written together as one run. With units 3, 4 and 9 dirty, bytes
// 1536 to 2559 go out first and then 4608 to 5119.
FatResult<text::Done> FatImage::Flush() {
    for (size_t u = 0; u < dirty_.size();) {
        if (!dirty_[u]) {
            ++u;
            continue;
        }
        size_t end = u;
        while (end < dirty_.size() && dirty_[end]) dirty_[end++] = false;
        if (fd_ < 0) {
            u = end;
            continue;
        }
        const size_t from = u * kDirtyUnitBytes;
        // The last unit may be a partial one, so the run is cut at the image's size; otherwise the
        // write would read past bytes_ and make the file longer.
        const size_t to = std::min(bytes_.size(), end * kDirtyUnitBytes);
        size_t done = from;
        while (done < to) {
            const ssize_t n =
                ::pwrite(fd_, bytes_.data() + done, to - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return Fail(FatErrorCode::HostIo,
                            std::string("cannot write the image: ") + std::strerror(errno));
            done += static_cast<size_t>(n);
        }
        u = end;
    }
    return text::Done{};
}

uint32_t FatImage::ClusterBytes() const {
    return layout_->bytes_per_sector * layout_->sectors_per_cluster;
}

// The first data cluster has number 2, hence the subtraction, and a smaller number must not be
// passed. With data from sector 33 and one 512-byte sector per cluster, cluster 5 is sector 36,
// byte 18432 of the volume.
uint64_t FatImage::ClusterOffset(uint32_t cluster) const {
    const Layout& l = *layout_;
    return l.base + (uint64_t{l.data_start} + uint64_t{cluster - 2} * l.sectors_per_cluster) *
                        l.bytes_per_sector;
}

// The boot sector check made sure every entry 0 .. clusters + 1 lies inside each FAT.
uint32_t FatImage::FatGet(uint32_t cluster) const {
    // Reads the first copy of the FAT. The others are written by FatSet but not consulted.
    const Layout& l = *layout_;
    const uint8_t* fat = bytes_.data() + l.base + uint64_t{l.fat_start} * l.bytes_per_sector;
    if (l.fat_bits == 16) return Le16(fat + uint64_t{cluster} * 2);
    // A 12-bit entry starts at one and a half times its number: cluster 2 at byte 3, cluster 3 at
    // byte 4, with byte 4 shared. An even cluster takes the low 12 bits of the two bytes, an odd
    // one the high 12.
    const uint16_t v = Le16(fat + cluster + cluster / 2);
    return (cluster & 1) != 0 ? v >> 4 : v & 0xFFF;
}

// Sets an entry in every copy of the FAT, so the copies stay in step.
void FatImage::FatSet(uint32_t cluster, uint32_t value) {
    const Layout& l = *layout_;
    // Looked up before the write, because the free count moves just when an entry changes between
    // 0 and something else. Linking a used cluster elsewhere leaves the count alone.
    const bool was_free = FatGet(cluster) == 0;
    for (uint32_t copy = 0; copy < l.fats; ++copy) {
        const uint64_t at = l.base + (uint64_t{l.fat_start} + uint64_t{copy} * l.sectors_per_fat) *
                                         l.bytes_per_sector;
        uint8_t* fat = bytes_.data() + at;
        if (l.fat_bits == 16) {
            Put16(fat + uint64_t{cluster} * 2, static_cast<uint16_t>(value));
            MarkDirty(at + uint64_t{cluster} * 2, 2);
        } else {
            const uint32_t off = cluster + cluster / 2;
            // The neighbour's four bits in the shared byte have to survive, so the old value is
            // read from the same copy. Setting cluster 3 to 0x123 keeps the low 4 bits and puts
            // 0x1230 above them.
            uint16_t v = Le16(fat + off);
            if ((cluster & 1) != 0)
                v = static_cast<uint16_t>((v & 0x000F) | ((value & 0xFFF) << 4));
            else
                v = static_cast<uint16_t>((v & 0xF000) | (value & 0xFFF));
            Put16(fat + off, v);
            MarkDirty(at + off, 2);
        }
    }
    const bool now_free = value == 0;
    if (was_free && !now_free) --layout_->free_clusters;
    if (!was_free && now_free) ++layout_->free_clusters;
}

bool FatImage::IsEnd(uint32_t value) const {
    return value >= (layout_->fat_bits == 16 ? kFat16End : kFat12End);
}

// The clusters of a chain in order; first = 0 is the empty chain.
FatResult<std::vector<uint32_t>> FatImage::Chain(uint32_t first, std::string_view owner) const {
    // Callers that free or extend a chain walk it here first, so a broken chain is refused before
    // its links are altered.
    std::vector<uint32_t> chain;
    if (first == 0) return chain;
    const uint32_t last = layout_->clusters + 1;
    const uint32_t bad_mark = layout_->fat_bits == 16 ? kFat16Bad : kFat12Bad;
    // One flag for each number from 0 to last. A cluster met twice means a loop, so the walk ends
    // after as many steps as there are clusters at the latest.
    std::vector<bool> seen(size_t{last} + 1, false);
    uint32_t c = first;
    while (true) {
        // Has to come before FatGet, whose bounds hold for these numbers alone. A link with a
        // reserved value beyond the last cluster is caught here too, on the next round.
        if (c < 2 || c > last)
            return Fail(FatErrorCode::BadFat, "cluster " + std::to_string(c) + " of " +
                                                  std::string(owner) + " is out of range (2 to " +
                                                  std::to_string(last) + ")");
        if (seen[c])
            return Fail(FatErrorCode::BadFat, "the cluster chain of " + std::string(owner) +
                                                  " loops back to cluster " + std::to_string(c));
        seen[c] = true;
        chain.push_back(c);
        const uint32_t next = FatGet(c);
        if (IsEnd(next)) break;
        if (next == 0)
            return Fail(FatErrorCode::BadFat, "the cluster chain of " + std::string(owner) +
                                                  " runs into free cluster " + std::to_string(c));
        if (next == bad_mark)
            return Fail(FatErrorCode::BadFat, "the cluster chain of " + std::string(owner) +
                                                  " runs into a bad cluster after " +
                                                  std::to_string(c));
        c = next;
    }
    return chain;
}

// Takes count free clusters, zeroed and linked in order, and hangs them after cluster
// `after` (0 = a new chain). Returns the first; nothing changes when they are not there.
FatResult<uint32_t> FatImage::Allocate(uint32_t count, uint32_t after, std::string_view owner) {
    // 0 is also what an entry without clusters holds, so the result can be used as a first
    // cluster.
    if (count == 0) return uint32_t{0};
    // free_clusters is exact, so once this test passes the search below finds the full count and
    // no half-made chain has to be undone.
    if (count > layout_->free_clusters)
        return Fail(FatErrorCode::AccessDenied,
                    "the disk is full (writing " + std::string(owner) + ")");
    std::vector<uint32_t> taken;
    for (uint32_t c = 2; c < layout_->clusters + 2 && taken.size() < count; ++c)
        if (FatGet(c) == 0) taken.push_back(c);
    const uint32_t end = layout_->fat_bits == 16 ? 0xFFFF : 0xFFF;
    for (size_t i = 0; i < taken.size(); ++i) {
        // With clusters 5, 7 and 8 taken, 5 is linked to 7, 7 to 8, and 8 gets the end mark.
        FatSet(taken[i], i + 1 < taken.size() ? taken[i + 1] : end);
        const uint64_t at = ClusterOffset(taken[i]);
        // A new directory cluster must read as free entries, which begin with 00, and a file's new
        // bytes must not show what an erased file left behind.
        std::memset(bytes_.data() + at, 0, ClusterBytes());
        MarkDirty(at, ClusterBytes());
    }
    // The new clusters are hung on last. `after` must be the final cluster of its chain: its link
    // is overwritten, so a cluster from the middle would lose the rest.
    if (after != 0) FatSet(after, taken.front());
    return taken.front();
}

void FatImage::FreeChain(const std::vector<uint32_t>& chain) {
    // Works from a list made beforehand, since the links are gone as soon as the entries are
    // zeroed. The clusters' data stays until Allocate hands them out again.
    for (uint32_t c : chain) FatSet(c, 0);
}

// The changing methods ask this before they touch bytes_; otherwise the copy in memory would
// differ from a file that may not be written.
FatResult<text::Done> FatImage::Writable() const {
    if (write_protected_) return Fail(FatErrorCode::WriteProtected, "the image is write-protected");
    return text::Done{};
}

// ---- Directories -----------------------------------------------------------------------

// The byte offsets of every entry of a directory (0 = the root).
FatResult<std::vector<uint64_t>> FatImage::DirectoryEntryOffsets(uint32_t directory,
                                                                 std::string_view owner) {
    const Layout& l = *layout_;
    std::vector<uint64_t> offsets;
    // The root is a fixed area ahead of the data clusters and not a chain. That is why it cannot
    // grow and why 0, which is no cluster number, can stand for it.
    if (directory == 0) {
        const uint64_t root = l.base + uint64_t{l.root_start} * l.bytes_per_sector;
        for (uint32_t i = 0; i < l.root_entries; ++i)
            offsets.push_back(root + uint64_t{i} * kEntryBytes);
        return offsets;
    }
    auto chain = Chain(directory, owner);
    if (!chain) return chain.error();
    // A 512-byte cluster holds 16 entries. The total is tested before any offset is stored, so an
    // overlong chain costs no memory for the list.
    const uint32_t per_cluster = ClusterBytes() / kEntryBytes;
    if (uint64_t{chain->size()} * per_cluster > kMaxDirectoryEntries)
        return Fail(FatErrorCode::BadDirectory,
                    "directory " + std::string(owner) + " has more than " +
                        std::to_string(kMaxDirectoryEntries) + " entries");
    for (uint32_t c : *chain) {
        const uint64_t at = ClusterOffset(c);
        for (uint32_t i = 0; i < per_cluster; ++i)
            offsets.push_back(at + uint64_t{i} * kEntryBytes);
    }
    return offsets;
}

// Checks and decodes a directory entry in use (not free, deleted or a long-name piece).
FatResult<FatEntry> FatImage::ReadEntryChecked(const uint8_t* raw, std::string_view where) const {
    FatEntry e;
    e.attributes = raw[11];
    const bool label = (e.attributes & kAttrVolumeLabel) != 0;
    for (size_t i = 0; i < kFcbChars; ++i) {
        const uint8_t c = raw[i];
        // Control bytes and path separators are refused, because Components would split such a
        // name and it could not be looked up. The value 05 is allowed in first place, where it
        // stands for E5.
        if ((c < 0x20 && !(i == 0 && c == kEntryE5Stand)) || c == '\\' || c == '/')
            return Fail(FatErrorCode::BadDirectory,
                        "an entry of " + std::string(where) + " has a name that cannot be");
    }
    std::string base(reinterpret_cast<const char*>(raw), kDosNameChars);
    std::string ext(reinterpret_cast<const char*>(raw) + kDosNameChars, kDosExtChars);
    // The name carries the real byte E5 from here on. WriteEntry and RenameEntry turn it back into
    // 05, since a stored E5 would mark the entry as erased.
    if (raw[0] == kEntryE5Stand) base[0] = static_cast<char>(kEntryDeleted);
    if (label) {
        // A label is one text of eleven characters, so it gets no dot and keeps blanks in its
        // middle. LabelSearchName adds the dot where a search needs it.
        e.name = TrimRight(base + ext);
    } else {
        if (base[0] == ' ')
            return Fail(FatErrorCode::BadDirectory,
                        "an entry of " + std::string(where) + " has an empty name");
        base = TrimRight(base);
        ext = TrimRight(ext);
        e.name = ext.empty() ? base : base + "." + ext;
    }
    e.stamp.time = Le16(raw + 22);
    e.stamp.date = Le16(raw + 24);
    e.first_cluster = Le16(raw + 26);
    e.size_bytes = Le32(raw + 28);
    // Returns ahead of the cluster and size checks, since a label has no data that they would
    // describe.
    if (label) return e;
    const bool dots = e.name == "." || e.name == "..";
    const uint32_t last = layout_->clusters + 1;
    if (e.first_cluster != 0 && (e.first_cluster < 2 || e.first_cluster > last))
        return Fail(FatErrorCode::BadFat, "cluster " + std::to_string(e.first_cluster) + " of " +
                                              ChildPath(where, e.name) + " is out of range (2 to " +
                                              std::to_string(last) + ")");
    if ((e.attributes & kAttrDirectory) != 0) {
        // A ".." entry holds 0 when its parent is the root, so the dot entries are let through.
        // Any other directory needs at least the cluster with its own entries.
        if (e.first_cluster == 0 && !dots)
            return Fail(FatErrorCode::BadDirectory,
                        "directory " + ChildPath(where, e.name) + " has no clusters");
        // A directory's length comes from its chain, so whatever the size field holds is not
        // passed on.
        e.size_bytes = 0;
    } else if (e.size_bytes != 0 && e.first_cluster == 0) {
        // A cheap test that needs no walk along the chain, so listing stays quick. FileChain
        // compares the size with the whole chain when a file is used.
        return Fail(FatErrorCode::BadFileSize, ChildPath(where, e.name) + " is " +
                                                   std::to_string(e.size_bytes) +
                                                   " bytes but has no clusters");
    }
    return e;
}

// The offsets must belong to the slot's directory and be read after any FreeSlot that may have
// made it longer; the index is not tested here.
uint8_t* FatImage::EntryAt(Slot slot, const std::vector<uint64_t>& offsets) {
    return bytes_.data() + offsets[slot.index];
}

// Looks up a path. With want_parent the last component need not exist (its directory
// must); without it, a missing last component is FileNotFound.
FatResult<FatImage::Located> FatImage::Locate(std::string_view path, bool want_parent) {
    const std::vector<std::string> parts = Components(path);
    Located at;
    // No entry on the disk describes the root, so one is made up with the directory attribute.
    // Stat and List can then treat it like any other directory.
    if (parts.empty()) {
        at.is_root = true;
        at.found = true;
        at.where = "\\";
        at.entry.name = "\\";
        at.entry.attributes = kAttrDirectory;
        return at;
    }
    uint32_t directory = 0;
    // The first clusters of the directories on the way down, beginning with the root's 0. An entry
    // that leads back to one of them is refused, since a directory cannot lie inside itself.
    std::vector<uint32_t> ancestors{0};
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const std::string where = DisplayPath(parts, i);
        auto offsets = DirectoryEntryOffsets(directory, where);
        if (!offsets) return offsets.error();
        bool found = false;
        for (uint32_t k = 0; k < offsets->size(); ++k) {
            uint8_t* raw = bytes_.data() + (*offsets)[k];
            // A free mark ends the directory. What lies behind it is unused and may hold leftovers
            // that would fail the entry check.
            if (raw[0] == kEntryFree) break;
            // Labels are passed over, so a file with the same name as the label is still found,
            // and a label cannot be opened or erased by path.
            if (raw[0] == kEntryDeleted || raw[11] == kAttrLongName ||
                (raw[11] & kAttrVolumeLabel) != 0)
                continue;
            auto e = ReadEntryChecked(raw, where);
            if (!e) return e.error();
            if (e->name != parts[i]) continue;
            found = true;
            if (last) {
                at.found = true;
                at.slot = Slot{directory, k};
                at.entry = e.value();
                at.raw = raw;
                break;
            }
            // A component in the middle has to be a directory; a file there makes the whole path
            // wrong, not just its last part.
            if ((e->attributes & kAttrDirectory) == 0)
                return Fail(FatErrorCode::PathNotFound,
                            "path " + DisplayPath(parts, parts.size()) + " not found");
            const uint32_t next = e->first_cluster;
            if (std::find(ancestors.begin(), ancestors.end(), next) != ancestors.end() || next == 0)
                return Fail(FatErrorCode::BadDirectory, "directory " + DisplayPath(parts, i + 1) +
                                                            " loops back to a directory above it");
            ancestors.push_back(next);
            directory = next;
            break;
        }
        if (last) {
            // Filled in whether or not the entry exists, because CreateFile, MakeDirectory and
            // RenameEntry need the directory and the name for a new entry.
            at.directory = directory;
            at.name = parts[i];
            at.where = DisplayPath(parts, parts.size());
            at.offsets = std::move(offsets.value());
            if (!found && !want_parent)
                return Fail(FatErrorCode::FileNotFound, "file " + at.where + " not found");
            return at;
        }
        if (!found)
            return Fail(FatErrorCode::PathNotFound,
                        "path " + DisplayPath(parts, parts.size()) + " not found");
    }
    return at;  // not reached: the loop returns at the last component
}

// A free entry of a directory, growing a subdirectory by a cluster when it is full.
FatResult<FatImage::Slot> FatImage::FreeSlot(uint32_t directory, std::string_view owner) {
    auto offsets = DirectoryEntryOffsets(directory, owner);
    if (!offsets) return offsets.error();
    // Takes the first free or erased entry, so old places are used again before the directory
    // grows. Nothing is reserved: the place is taken once the caller writes the entry.
    for (uint32_t k = 0; k < offsets->size(); ++k) {
        const uint8_t first = bytes_[(*offsets)[k]];
        if (first == kEntryFree || first == kEntryDeleted) return Slot{directory, k};
    }
    if (directory == 0) return Fail(FatErrorCode::AccessDenied, "the root directory is full");
    if (offsets->size() + ClusterBytes() / kEntryBytes > kMaxDirectoryEntries)
        return Fail(FatErrorCode::AccessDenied, "directory " + std::string(owner) + " is full");
    auto chain = Chain(directory, owner);
    if (!chain) return chain.error();
    // The added cluster comes zeroed, so its entries read as free. The first of them has the old
    // count as its index: a directory of 16 entries gives slot 16. Callers need the offsets anew
    // to reach it.
    auto added = Allocate(1, chain->back(), owner);
    if (!added) return added.error();
    return Slot{directory, static_cast<uint32_t>(offsets->size())};
}

// Open files are remembered by slot and their entry is looked up for each call. Size and first
// cluster are then current when another handle has changed them, and an erased file is noticed.
FatResult<uint8_t*> FatImage::Entry(Slot slot) {
    auto offsets = DirectoryEntryOffsets(slot.directory, "an open file's directory");
    if (!offsets) return offsets.error();
    if (slot.index >= offsets->size())
        return Fail(FatErrorCode::InvalidHandle, "an open file's entry is gone");
    uint8_t* raw = EntryAt(slot, *offsets);
    if (raw[0] == kEntryFree || raw[0] == kEntryDeleted)
        return Fail(FatErrorCode::InvalidHandle, "an open file was erased");
    return raw;
}

// The long-name pieces just before an entry go with it when it is erased or renamed.
void FatImage::EraseLongNames(Slot slot, const std::vector<uint64_t>& offsets) {
    // The pieces lie directly ahead of their entry, so the walk goes backwards and stops at the
    // first entry that is not a live piece. With the entry at 5 and pieces at 3 and 4, it marks 4,
    // then 3, and stops at 2.
    for (uint32_t k = slot.index; k > 0; --k) {
        uint8_t* raw = bytes_.data() + offsets[k - 1];
        if (raw[11] != kAttrLongName || raw[0] == kEntryDeleted || raw[0] == kEntryFree) break;
        raw[0] = kEntryDeleted;
        MarkDirty(offsets[k - 1], 1);
    }
}

// The chain of a file's entry, checked to hold the file's size.
FatResult<std::vector<uint32_t>> FatImage::FileChain(const uint8_t* raw, std::string_view where) {
    const uint32_t first = Le16(raw + 26);
    const uint32_t size = Le32(raw + 28);
    auto chain = Chain(first, where);
    if (!chain) return chain.error();
    // Clusters beyond the size are accepted, too few are not. Read finds a cluster by dividing the
    // position by the cluster size, so a file of 1000 bytes must have two clusters of 512.
    const uint64_t holds = uint64_t{chain->size()} * ClusterBytes();
    if (size > holds)
        return Fail(FatErrorCode::BadFileSize, std::string(where) + " is " + std::to_string(size) +
                                                   " bytes but its clusters hold only " +
                                                   std::to_string(holds));
    return chain;
}

namespace {

// Sets all 32 bytes, so nothing of an erased entry stays behind. fcb must have eleven characters.
// The caller marks the entry dirty, here as with SetSize and SetStamp.
void WriteEntry(uint8_t* raw, const std::string& fcb, uint8_t attributes, DosDateTime stamp,
                uint32_t first_cluster, uint32_t size) {
    std::memset(raw, 0, kEntryBytes);
    std::memcpy(raw, fcb.data(), kFcbChars);
    if (raw[0] == kEntryDeleted) raw[0] = kEntryE5Stand;
    raw[11] = attributes;
    Put16(raw + 14, stamp.time);  // created
    Put16(raw + 16, stamp.date);
    Put16(raw + 18, stamp.date);  // last accessed
    Put16(raw + 22, stamp.time);  // last written
    Put16(raw + 24, stamp.date);
    Put16(raw + 26, static_cast<uint16_t>(first_cluster));
    raw[28] = static_cast<uint8_t>(size);
    raw[29] = static_cast<uint8_t>(size >> 8);
    raw[30] = static_cast<uint8_t>(size >> 16);
    raw[31] = static_cast<uint8_t>(size >> 24);
}

// First cluster and size are set together, because a size without a cluster is an entry that
// ReadEntryChecked refuses.
void SetSize(uint8_t* raw, uint32_t first_cluster, uint32_t size) {
    Put16(raw + 26, static_cast<uint16_t>(first_cluster));
    raw[28] = static_cast<uint8_t>(size);
    raw[29] = static_cast<uint8_t>(size >> 8);
    raw[30] = static_cast<uint8_t>(size >> 16);
    raw[31] = static_cast<uint8_t>(size >> 24);
}

// Changes the last-written stamp and leaves the created and last-accessed fields alone.
void SetStamp(uint8_t* raw, DosDateTime stamp) {
    Put16(raw + 22, stamp.time);
    Put16(raw + 24, stamp.date);
}

}  // namespace

// ---- Volume ------------------------------------------------------------------------------

FatResult<std::string> FatImage::Label() {
    auto offsets = DirectoryEntryOffsets(0, "\\");
    if (!offsets) return offsets.error();
    for (uint64_t at : *offsets) {
        const uint8_t* raw = bytes_.data() + at;
        if (raw[0] == kEntryFree) break;
        if (raw[0] == kEntryDeleted || raw[11] == kAttrLongName ||
            (raw[11] & kAttrVolumeLabel) == 0)
            continue;
        auto e = ReadEntryChecked(raw, "\\");
        if (!e) return e.error();
        return e->name;
    }
    // No label entry is not an error. The copy in the boot sector is not asked.
    return std::string();
}

FatResult<text::Done> FatImage::SetLabel(std::string_view label) {
    if (auto w = Writable(); !w) return w.error();
    const std::string text = UpperCase(label);
    if (text.size() > kLabelChars)
        return Fail(FatErrorCode::AccessDenied, "a volume label has at most 11 characters");
    // Blanks and characters from 0x80 up are allowed. Without the cast, a signed char would make
    // the latter negative and have them refused as control characters.
    for (char c : text) {
        if (static_cast<uint8_t>(c) < 0x20 ||
            std::string_view("*?/\\|.,;:+=<>[]\"").find(c) != std::string_view::npos)
            return Fail(FatErrorCode::AccessDenied,
                        "a volume label cannot hold \"" + std::string(1, c) + "\"");
    }
    auto offsets = DirectoryEntryOffsets(0, "\\");
    if (!offsets) return offsets.error();
    std::string padded = text;
    padded.resize(kLabelChars, ' ');
    uint8_t* existing = nullptr;
    uint64_t existing_at = 0;
    for (uint64_t at : *offsets) {
        uint8_t* raw = bytes_.data() + at;
        if (raw[0] == kEntryFree) break;
        if (raw[0] != kEntryDeleted && raw[11] != kAttrLongName &&
            (raw[11] & kAttrVolumeLabel) != 0) {
            existing = raw;
            existing_at = at;
            break;
        }
    }
    // An empty text takes the label away. When there is none, just the boot sector's copy is left
    // to set.
    if (text.empty()) {
        if (existing != nullptr) {
            existing[0] = kEntryDeleted;
            MarkDirty(existing_at, kEntryBytes);
        }
    } else if (existing != nullptr) {
        std::memcpy(existing, padded.data(), kLabelChars);
        SetStamp(existing, clock_ ? clock_() : HostNow());
        MarkDirty(existing_at, kEntryBytes);
    } else {
        // The root cannot grow, so the offsets read above still cover the slot, unlike in a
        // subdirectory.
        auto slot = FreeSlot(0, "\\");
        if (!slot) return slot.error();
        uint8_t* raw = EntryAt(slot.value(), *offsets);
        WriteEntry(raw, padded, kAttrVolumeLabel, clock_ ? clock_() : HostNow(), 0, 0);
        // A label carries just its last-written stamp, so the created and last-accessed fields
        // that WriteEntry filled are cleared again.
        Put16(raw + 14, 0);
        Put16(raw + 16, 0);
        Put16(raw + 18, 0);
        MarkDirty((*offsets)[slot->index], kEntryBytes);
    }
    // The boot sector has a label field just when its extended record is there; without it, these
    // bytes belong to something else. "NO NAME" padded to eleven characters is what DOS keeps
    // there for a volume without a label.
    if (layout_->extended) {
        const std::string boot = text.empty() ? "NO NAME    " : padded;
        std::memcpy(bytes_.data() + layout_->base + kBootLabelOffset, boot.data(), kLabelChars);
        MarkDirty(layout_->base + kBootLabelOffset, kLabelChars);
    }
    return Flush();
}

DiskFree FatImage::GetDiskFree() const {
    DiskFree f;
    f.sectors_per_cluster = static_cast<uint16_t>(layout_->sectors_per_cluster);
    f.bytes_per_sector = static_cast<uint16_t>(layout_->bytes_per_sector);
    f.free_clusters = layout_->free_clusters;
    f.total_clusters = layout_->clusters;
    const uint64_t cb = ClusterBytes();
    // Multiplied in 64 bits and capped at the largest signed 32-bit number, so that callers who
    // take the figure as signed do not see a negative one.
    f.free_bytes = static_cast<uint32_t>(std::min<uint64_t>(cb * f.free_clusters, 0x7FFFFFFF));
    f.total_bytes = static_cast<uint32_t>(std::min<uint64_t>(cb * f.total_clusters, 0x7FFFFFFF));
    return f;
}

// ---- Listing and searching ---------------------------------------------------------------

FatResult<std::vector<FatEntry>> FatImage::List(std::string_view directory) {
    auto at = Locate(directory, false);
    if (!at) {
        // The caller named a directory, so its absence is a path error even when just the last
        // component is missing.
        if (at.error().code == FatErrorCode::FileNotFound)
            at.error().code = FatErrorCode::PathNotFound;
        return at.error();
    }
    if ((at->entry.attributes & kAttrDirectory) == 0 ||
        (at->entry.attributes & kAttrVolumeLabel) != 0)
        return Fail(FatErrorCode::PathNotFound, "path " + at->where + " is not a directory");
    const uint32_t cluster = at->is_root ? 0 : at->entry.first_cluster;
    auto offsets = DirectoryEntryOffsets(cluster, at->where);
    if (!offsets) return offsets.error();
    // The "." and ".." entries are part of the result: FindFirst reports them, and RemoveDirectory
    // has to look past them.
    std::vector<FatEntry> entries;
    for (uint64_t off : *offsets) {
        const uint8_t* raw = bytes_.data() + off;
        if (raw[0] == kEntryFree) break;
        if (raw[0] == kEntryDeleted || raw[11] == kAttrLongName) continue;
        // The label bit has a meaning in the root alone. In a subdirectory such an entry is
        // skipped before it can fail the check.
        if ((raw[11] & kAttrVolumeLabel) != 0 && cluster != 0) continue;
        auto e = ReadEntryChecked(raw, at->where);
        if (!e) return e.error();
        entries.push_back(std::move(e.value()));
    }
    return entries;
}

FatResult<FatEntry> FatImage::Stat(std::string_view path) {
    auto at = Locate(path, false);
    if (!at) return at.error();
    return at->entry;
}

FatResult<text::Done> FatImage::FindFirst(std::string_view pattern, uint8_t attribute_mask,
                                          FindRecord& record) {
    // The search state is reset before anything can fail, so FindNext after a failed FindFirst
    // reports no more files. The fields of the last result are left as they were.
    record.pending.clear();
    record.next = 0;
    record.active = false;
    // "\SUB\*.TXT" is split into "\SUB" and "*.TXT". For "\*.*" the directory part is empty, which
    // Locate takes as the root.
    const size_t cut = pattern.find_last_of("\\/");
    const std::string_view dir = cut == std::string_view::npos ? "" : pattern.substr(0, cut);
    std::string name_pattern(cut == std::string_view::npos ? pattern : pattern.substr(cut + 1));
    if (name_pattern.empty()) return Fail(FatErrorCode::PathNotFound, "no name to search for");
    name_pattern = UpperCase(name_pattern);
    // List looks the directory up again by itself, but it does not hand back whether it is the
    // root or how to write it in a message.
    auto at = Locate(dir, false);
    if (!at) {
        if (at.error().code == FatErrorCode::FileNotFound)
            at.error().code = FatErrorCode::PathNotFound;
        return at.error();
    }
    const bool root = at->is_root;
    auto listing = List(dir);
    if (!listing) return listing.error();
    std::vector<FindEntry> found;
    for (const FatEntry& e : *listing) {
        FindEntry f;
        f.attributes = e.attributes;
        f.stamp = e.stamp;
        f.size_bytes = e.size_bytes;
        if ((e.attributes & kAttrVolumeLabel) != 0) {
            // Labels come up when the mask asks for them and the search is in the root.
            if ((attribute_mask & kAttrVolumeLabel) == 0 || !root) continue;
            f.name = LabelSearchName(e.name);
            f.attributes = kAttrVolumeLabel;
            f.size_bytes = 0;
        } else {
            // A mask of exactly 0x08 asks for the label and nothing else. For other masks the next
            // test goes by the bits asked for: with 0x10 a directory passes, while a hidden file
            // (0x02) does not. Read-only and archive bits do not keep an entry out.
            if (attribute_mask == kAttrVolumeLabel) continue;
            // Hidden, system and directory entries only when the mask asks for them.
            if ((e.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~attribute_mask) !=
                0)
                continue;
            f.name = e.name;
        }
        if (!DosWildcardMatch(name_pattern, f.name)) continue;
        found.push_back(std::move(f));
    }
    // A pattern that matches nothing ends like a search that has run out, whereas a plain name is
    // reported as a missing file.
    if (found.empty()) {
        return Fail(
            HasWildcards(name_pattern) ? FatErrorCode::NoMoreFiles : FatErrorCode::FileNotFound,
            "no file matches " + at->where + (root ? "" : "\\") + name_pattern);
    }
    // All matches are gathered now, so files made or erased between two FindNext calls do not
    // disturb the rest of the search.
    record.pending = std::move(found);
    record.active = true;
    return FindNext(record);
}

FatResult<text::Done> FatImage::FindNext(FindRecord& record) {
    // Once the list is used up, the search is switched off, and further calls give the same error
    // until the next FindFirst. The record keeps the last match.
    if (!record.active || record.next >= record.pending.size()) {
        record.active = false;
        return Fail(FatErrorCode::NoMoreFiles, "no more files");
    }
    const FindEntry& e = record.pending[record.next++];
    record.name = e.name;
    record.attributes = e.attributes;
    record.stamp = e.stamp;
    record.size_bytes = e.size_bytes;
    return text::Done{};
}

// ---- Files by handle ---------------------------------------------------------------------

FatResult<FatImage::OpenFileState*> FatImage::Handle(FatHandle handle) {
    // Hands out a pointer into open_, so a position changed through it is still there at the next
    // call.
    const auto it = open_.find(handle);
    if (it == open_.end())
        return Fail(FatErrorCode::InvalidHandle,
                    "handle " + std::to_string(handle) + " is not open");
    return &it->second;
}

FatResult<FatHandle> FatImage::OpenFile(std::string_view path, OpenMode mode) {
    auto at = Locate(path, false);
    if (!at) return at.error();
    if (at->is_root || (at->entry.attributes & kAttrDirectory) != 0)
        return Fail(FatErrorCode::AccessDenied, at->where + " is a directory");
    if (mode != OpenMode::Read) {
        if (auto w = Writable(); !w) return w.error();
        if ((at->entry.attributes & kAttrReadOnly) != 0)
            return Fail(FatErrorCode::AccessDenied, at->where + " is read-only");
    }
    // Walked just to refuse a broken file at once. The chain is not kept, because Read and Write
    // follow it afresh and so see what other handles have changed.
    auto chain = FileChain(at->raw, at->where);
    if (!chain) return chain.error();
    const FatHandle h = next_handle_++;
    // The position starts at 0, and stamp_set is false, so writes put the current time on the file
    // until SetFileDateTime is called.
    open_[h] = OpenFileState{at->slot, mode, 0, false};
    return h;
}

FatResult<FatHandle> FatImage::CreateFile(std::string_view path, uint8_t attributes) {
    if (auto w = Writable(); !w) return w.error();
    auto at = Locate(path, true);
    if (!at) return at.error();
    if (at->is_root) return Fail(FatErrorCode::AccessDenied, "cannot create the root directory");
    // Locate lets any last component through when it need not exist, so the name is tested here,
    // before anything is changed.
    const std::string fcb = FcbName(at->name);
    if (fcb.empty() || at->name == "." || at->name == "..")
        return Fail(FatErrorCode::PathNotFound, "\"" + at->name + "\" is not a DOS file name");
    const DosDateTime now = clock_ ? clock_() : HostNow();
    // Bits that would make the entry a directory or a label are dropped and archive is added: 0x13
    // becomes 0x23.
    const uint8_t attrs = static_cast<uint8_t>((attributes & kAttrChangeable) | kAttrArchive);
    Slot slot;
    if (at->found) {
        if ((at->entry.attributes & kAttrDirectory) != 0)
            return Fail(FatErrorCode::AccessDenied, at->where + " is a directory");
        if ((at->entry.attributes & kAttrReadOnly) != 0)
            return Fail(FatErrorCode::AccessDenied, at->where + " is read-only");
        // Chain and not FileChain: the size is about to become 0, so it does not matter whether
        // the clusters could hold the old one.
        auto chain = Chain(at->entry.first_cluster, at->where);
        if (!chain) return chain.error();
        FreeChain(chain.value());
        // An existing file keeps its place and its name; attributes, first cluster, size and stamp
        // are set as for a new one.
        at->raw[11] = attrs;
        SetSize(at->raw, 0, 0);
        SetStamp(at->raw, now);
        MarkDirty(at->offsets[at->slot.index], kEntryBytes);
        slot = at->slot;
    } else {
        auto free = FreeSlot(at->directory, at->where);
        if (!free) return free.error();
        slot = free.value();
        // Read again, because at->offsets ends before the cluster that FreeSlot may have added.
        auto offsets = DirectoryEntryOffsets(slot.directory, at->where);
        if (!offsets) return offsets.error();
        WriteEntry(EntryAt(slot, *offsets), fcb, attrs, now, 0, 0);
        MarkDirty((*offsets)[slot.index], kEntryBytes);
    }
    if (auto f = Flush(); !f) return f.error();
    const FatHandle h = next_handle_++;
    // Open for both directions whatever the attributes are. Write looks at the mode and not at the
    // read-only bit, so a file created read-only can still be filled through this handle.
    open_[h] = OpenFileState{slot, OpenMode::ReadWrite, 0, false};
    return h;
}

FatResult<uint32_t> FatImage::Read(FatHandle handle, std::span<uint8_t> buffer) {
    auto state = Handle(handle);
    if (!state) return state.error();
    OpenFileState& f = *state.value();
    if (f.mode == OpenMode::Write)
        return Fail(FatErrorCode::AccessDenied, "the file was opened for writing only");
    auto raw = Entry(f.slot);
    if (!raw) return raw.error();
    auto chain = FileChain(raw.value(), "an open file");
    if (!chain) return chain.error();
    const uint32_t size = Le32(raw.value() + 28);
    // A position at or past the end gives 0 bytes and no error. It also keeps the subtraction
    // below from wrapping.
    if (f.position >= size) return uint32_t{0};
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - f.position));
    const uint32_t cb = ClusterBytes();
    uint32_t done = 0;
    while (done < count) {
        const uint32_t pos = f.position + done;
        // A piece stops at the end of its cluster, since the next cluster can lie anywhere. With
        // 512-byte clusters, position 500 and a count of 100, 12 bytes come from the first cluster
        // and 88 from the second.
        const uint32_t piece = std::min(count - done, cb - pos % cb);
        std::memcpy(buffer.data() + done,
                    bytes_.data() + ClusterOffset((*chain)[pos / cb]) + pos % cb, piece);
        done += piece;
    }
    f.position += count;
    return count;
}

// Sets a file's size to `size`, freeing clusters past it or adding zeroed ones up to it
// (as many as the disk has). Returns through the entry; the caller flushes.
FatResult<text::Done> FatImage::Truncate(uint8_t* raw, uint32_t size, std::string_view where) {
    auto chain = FileChain(raw, where);
    if (!chain) return chain.error();
    const uint32_t cb = ClusterBytes();
    // Rounded up: 1025 bytes need three clusters of 512, and a size of 0 needs none.
    const uint64_t need = (uint64_t{size} + cb - 1) / cb;
    uint32_t first = Le16(raw + 26);
    if (need < chain->size()) {
        const std::vector<uint32_t> rest(chain->begin() + static_cast<ptrdiff_t>(need),
                                         chain->end());
        FreeChain(rest);
        // The last cluster kept still points at a freed one and needs an end mark. When none is
        // kept, the entry's first cluster has to become 0 instead.
        if (need == 0)
            first = 0;
        else
            FatSet((*chain)[need - 1], layout_->fat_bits == 16 ? 0xFFFF : 0xFFF);
    } else if (need > chain->size()) {
        // Allocate gives the full number or fails, and it runs before the entry is touched, so a
        // full disk leaves the file as it was.
        auto added = Allocate(static_cast<uint32_t>(need - chain->size()),
                              chain->empty() ? 0 : chain->back(), where);
        if (!added) return added.error();
        if (chain->empty()) first = added.value();
    }
    // Growing: the bytes after the old end in its last cluster read as zeros too (new
    // clusters come zeroed).
    const uint32_t old_size = Le32(raw + 28);
    // From 700 to 2000 bytes with 512-byte clusters, the old end lies at byte 188 of the second
    // cluster, and its remaining 324 bytes are zeroed. The index falls within the old chain, which
    // is why chain need not be read again.
    if (size > old_size && old_size % cb != 0) {
        const uint64_t at = ClusterOffset((*chain)[old_size / cb]) + old_size % cb;
        const uint32_t piece = std::min(size - old_size, cb - old_size % cb);
        std::memset(bytes_.data() + at, 0, piece);
        MarkDirty(at, piece);
    }
    SetSize(raw, first, size);
    return text::Done{};
}

FatResult<uint32_t> FatImage::Write(FatHandle handle, std::span<const uint8_t> data) {
    auto state = Handle(handle);
    if (!state) return state.error();
    OpenFileState& f = *state.value();
    if (f.mode == OpenMode::Read)
        return Fail(FatErrorCode::AccessDenied, "the file was opened for reading only");
    if (auto w = Writable(); !w) return w.error();
    auto entry = Entry(f.slot);
    if (!entry) return entry.error();
    uint8_t* raw = entry.value();
    auto offsets = DirectoryEntryOffsets(f.slot.directory, "an open file's directory");
    if (!offsets) return offsets.error();
    // Both this offset and raw stay right through the allocation below, which changes bytes_ in
    // place and moves no entry.
    const uint64_t entry_at = (*offsets)[f.slot.index];
    const uint32_t size = Le32(raw + 28);
    const DosDateTime now = clock_ ? clock_() : HostNow();
    // The common ending once the data is in place, for a count of 0 too. The archive bit is set
    // each time, but the time is left alone when SetFileDateTime has fixed it for this handle.
    auto finish = [&](uint32_t count) -> FatResult<uint32_t> {
        if (!f.stamp_set) SetStamp(raw, now);
        raw[11] |= kAttrArchive;
        MarkDirty(entry_at, kEntryBytes);
        if (auto fl = Flush(); !fl) return fl.error();
        return count;
    };
    if (data.empty()) {
        // A write of nothing sets the size to the position, as DOS does.
        if (f.position == size) return finish(0);
        auto t = Truncate(raw, f.position, "an open file");
        if (!t) {
            // Allocate reports a full disk as AccessDenied. It is handed on as 0 bytes written,
            // while damage found in the image stays an error.
            if (t.error().code != FatErrorCode::AccessDenied) return t.error();
            return uint32_t{0};  // no room to grow: nothing changes
        }
        return finish(0);
    }
    auto chain = FileChain(raw, "an open file");
    if (!chain) return chain.error();
    const uint32_t cb = ClusterBytes();
    // A size has 32 bits in the entry, so a write that would pass 0xFFFFFFFF is cut there.
    const uint64_t want_end = std::min<uint64_t>(uint64_t{f.position} + data.size(), 0xFFFFFFFFull);
    const uint64_t have = uint64_t{chain->size()} * cb;
    uint64_t end = want_end;
    if (want_end > have) {
        // At position 1000 with 2000 bytes to write and 1024 bytes in the chain, the end is 3000
        // and (1976 + 511) / 512 = 4 clusters are missing.
        const uint64_t missing = (want_end - have + cb - 1) / cb;
        // Takes what the disk still has, so the write comes short instead of failing. The caller
        // sees it by the count.
        const uint32_t can =
            static_cast<uint32_t>(std::min<uint64_t>(missing, layout_->free_clusters));
        if (can > 0) {
            auto added = Allocate(can, chain->empty() ? 0 : chain->back(), "an open file");
            if (!added) return added.error();
            if (chain->empty()) Put16(raw + 26, static_cast<uint16_t>(added.value()));
            // Followed again from the entry so that the new clusters are in the list. The end is
            // then cut to what the chain really holds.
            auto again = Chain(Le16(raw + 26), "an open file");
            if (!again) return again.error();
            *chain = std::move(again.value());
        }
        end = std::min<uint64_t>(want_end, uint64_t{chain->size()} * cb);
    }
    // The room ends before the position is reached, so there is no byte to write.
    if (end <= f.position) return finish(0);
    // Bytes between the old end and the position read as zeros.
    for (uint64_t pos = size; pos < f.position;) {
        // Such a gap comes from a Seek past the end. With a size of 700, position 1500 and
        // 512-byte clusters, 324 bytes are zeroed in the second cluster and 476 in the third.
        const uint32_t piece =
            static_cast<uint32_t>(std::min<uint64_t>(f.position - pos, cb - pos % cb));
        const uint64_t at = ClusterOffset((*chain)[pos / cb]) + pos % cb;
        std::memset(bytes_.data() + at, 0, piece);
        MarkDirty(at, piece);
        pos += piece;
    }
    const uint32_t count = static_cast<uint32_t>(end - f.position);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t pos = f.position + done;
        const uint32_t piece = std::min(count - done, cb - pos % cb);
        const uint64_t at = ClusterOffset((*chain)[pos / cb]) + pos % cb;
        std::memcpy(bytes_.data() + at, data.data() + done, piece);
        MarkDirty(at, piece);
        done += piece;
    }
    f.position += count;
    // Overwriting bytes inside the file leaves its size alone; ending at 1500 in a file of 1000
    // makes it 1500.
    if (f.position > size) SetSize(raw, Le16(raw + 26), f.position);
    return finish(count);
}

FatResult<uint32_t> FatImage::Seek(FatHandle handle, int64_t offset, SeekOrigin origin) {
    auto state = Handle(handle);
    if (!state) return state.error();
    OpenFileState& f = *state.value();
    int64_t base = 0;
    if (origin == SeekOrigin::Current) base = f.position;
    // The end is taken from the entry at the time of the call, so growth through another handle
    // counts.
    if (origin == SeekOrigin::End) {
        auto raw = Entry(f.slot);
        if (!raw) return raw.error();
        base = Le32(raw.value() + 28);
    }
    // Computed in 64 bits so that a result below 0 or above 32 bits is seen before it is narrowed.
    // A position past the end is allowed, and the image stays unchanged until a write.
    const int64_t to = base + offset;
    if (to < 0 || to > int64_t{0xFFFFFFFF})
        return Fail(FatErrorCode::InvalidFunction, "a seek to " + std::to_string(to));
    f.position = static_cast<uint32_t>(to);
    return f.position;
}

FatResult<DosDateTime> FatImage::GetFileDateTime(FatHandle handle) {
    auto state = Handle(handle);
    if (!state) return state.error();
    auto raw = Entry(state.value()->slot);
    if (!raw) return raw.error();
    // The disk has the time ahead of the date, DosDateTime the date first, so the offsets are in
    // reverse order.
    return DosDateTime{Le16(raw.value() + 24), Le16(raw.value() + 22)};
}

FatResult<text::Done> FatImage::SetFileDateTime(FatHandle handle, DosDateTime stamp) {
    auto state = Handle(handle);
    if (!state) return state.error();
    if (auto w = Writable(); !w) return w.error();
    auto offsets = DirectoryEntryOffsets(state.value()->slot.directory, "an open file's directory");
    if (!offsets) return offsets.error();
    auto raw = Entry(state.value()->slot);
    if (!raw) return raw.error();
    SetStamp(raw.value(), stamp);
    MarkDirty((*offsets)[state.value()->slot.index], kEntryBytes);
    // Later writes through this handle keep the given stamp instead of replacing it with the
    // current time.
    state.value()->stamp_set = true;
    return Flush();
}

FatResult<text::Done> FatImage::Close(FatHandle handle) {
    // There is nothing to write out, because each changing call has flushed its own changes.
    if (open_.erase(handle) == 0)
        return Fail(FatErrorCode::InvalidHandle,
                    "handle " + std::to_string(handle) + " is not open");
    return text::Done{};
}

// ---- Files by path -----------------------------------------------------------------------

FatResult<std::vector<uint8_t>> FatImage::ReadFile(std::string_view path) {
    auto h = OpenFile(path, OpenMode::Read);
    if (!h) return h.error();
    auto raw = Entry(open_[h.value()].slot);
    // When the entry cannot be read, the buffer is empty and no error is returned yet: Read looks
    // the entry up again and reports the same trouble.
    std::vector<uint8_t> data(raw ? Le32(raw.value() + 28) : 0);
    auto n = Read(h.value(), data);
    (void)Close(h.value());
    // Tested after the handle is closed, so that a failed read leaves no handle open.
    if (!n) return n.error();
    data.resize(n.value());
    return data;
}

FatResult<text::Done> FatImage::WriteFile(std::string_view path, std::span<const uint8_t> data,
                                          DosDateTime stamp, uint8_t attributes) {
    if (auto w = Writable(); !w) return w.error();
    // Refuse before changing anything when the data cannot fit.
    uint64_t room = layout_->free_clusters;
    // The target may be missing, but its directory must exist.
    auto at = Locate(path, true);
    if (!at) return at.error();
    if (at->found && (at->entry.attributes & kAttrDirectory) == 0) {
        auto chain = Chain(at->entry.first_cluster, at->where);
        if (!chain) return chain.error();
        // CreateFile will free the old file's clusters, so they count as room: with 3 free and 2
        // held, data of 5 clusters fits.
        room += chain->size();
    }
    const uint64_t need = (data.size() + ClusterBytes() - 1) / ClusterBytes();
    if (need > room)
        return Fail(FatErrorCode::AccessDenied, "the disk is full (writing " + at->where + ")");
    auto h = CreateFile(path, attributes & ~kAttrReadOnly);
    if (!h) return h.error();
    auto n = Write(h.value(), data);
    // The write can still come short, because a new entry may need a cluster to make its directory
    // longer after the room was counted.
    if (n && n.value() != data.size())
        n = Fail(FatErrorCode::AccessDenied, "the disk is full (writing " + at->where + ")");
    // Has to follow Write, which puts the current time on the file as long as no stamp has been
    // set for the handle.
    auto s = n ? SetFileDateTime(h.value(), stamp) : FatResult<text::Done>(text::Done{});
    (void)Close(h.value());
    if (!n) return n.error();
    if (!s) return s.error();
    // Comes last because CreateFile and Write turn the archive bit on. This leaves just the bits
    // asked for and adds read-only, which was held back above.
    return SetAttributes(path, static_cast<uint8_t>(attributes & kAttrChangeable));
}

FatResult<uint8_t> FatImage::GetAttributes(std::string_view path) {
    auto at = Locate(path, false);
    if (!at) return at.error();
    if (at->is_root)
        return Fail(FatErrorCode::FileNotFound, "the root directory has no attributes");
    return at->entry.attributes;
}

FatResult<text::Done> FatImage::SetAttributes(std::string_view path, uint8_t attributes) {
    if (auto w = Writable(); !w) return w.error();
    auto at = Locate(path, false);
    if (!at) return at.error();
    if (at->is_root)
        return Fail(FatErrorCode::FileNotFound, "the root directory has no attributes");
    const bool dir = (at->entry.attributes & kAttrDirectory) != 0;
    // A directory may be given its own bit again, but a file cannot be made a directory this way,
    // and nothing can be made a label.
    if ((attributes & kAttrVolumeLabel) != 0 || ((attributes & kAttrDirectory) != 0 && !dir))
        return Fail(FatErrorCode::AccessDenied, "cannot give " + at->where + " those attributes");
    // The directory bit is kept whether or not the caller passed it: 0x02 on a directory gives
    // 0x12.
    at->raw[11] = static_cast<uint8_t>((attributes & kAttrChangeable) | (dir ? kAttrDirectory : 0));
    MarkDirty(at->offsets[at->slot.index], kEntryBytes);
    return Flush();
}

FatResult<text::Done> FatImage::Erase(std::string_view path) {
    if (auto w = Writable(); !w) return w.error();
    auto at = Locate(path, false);
    if (!at) return at.error();
    if (at->is_root || (at->entry.attributes & kAttrDirectory) != 0)
        return Fail(FatErrorCode::AccessDenied, at->where + " is a directory");
    if ((at->entry.attributes & kAttrReadOnly) != 0)
        return Fail(FatErrorCode::AccessDenied, at->where + " is read-only");
    // The chain is walked before the first change, so a file with a broken chain is refused with
    // its entry still whole.
    auto chain = Chain(at->entry.first_cluster, at->where);
    if (!chain) return chain.error();
    FreeChain(chain.value());
    EraseLongNames(at->slot, at->offsets);
    // One byte is enough to erase an entry: lookups and listings pass it over, and FreeSlot offers
    // its place again.
    at->raw[0] = kEntryDeleted;
    MarkDirty(at->offsets[at->slot.index], kEntryBytes);
    return Flush();
}

FatResult<text::Done> FatImage::Rename(std::string_view from, std::string_view to) {
    // Fails when the target exists.
    return RenameEntry(from, to, false);
}

// As Rename, but an existing file at the target gives up its clusters and its entry first.
FatResult<text::Done> FatImage::ReplaceFile(std::string_view from, std::string_view to) {
    return RenameEntry(from, to, true);
}

FatResult<text::Done> FatImage::RenameEntry(std::string_view from, std::string_view to,
                                            bool replace) {
    if (auto w = Writable(); !w) return w.error();
    auto src = Locate(from, false);
    if (!src) return src.error();
    if (src->is_root) return Fail(FatErrorCode::AccessDenied, "cannot rename the root directory");
    // The target need not exist, but its directory must. Both lookups are done before anything
    // changes, so a bad path leaves the image alone.
    auto dst = Locate(to, true);
    if (!dst) return dst.error();
    if (dst->is_root)
        return Fail(FatErrorCode::AccessDenied, "cannot rename to the root directory");
    const std::string fcb = FcbName(dst->name);
    if (fcb.empty() || dst->name == "." || dst->name == "..")
        return Fail(FatErrorCode::PathNotFound, "\"" + dst->name + "\" is not a DOS file name");
    const bool dir = (src->entry.attributes & kAttrDirectory) != 0;
    if (dst->found) {
        // Both paths may name one entry. Replacing would then free the very clusters that the
        // source is using, so that case is refused.
        const bool same =
            dst->slot.directory == src->slot.directory && dst->slot.index == src->slot.index;
        if (!replace || dir || same ||
            (dst->entry.attributes & (kAttrDirectory | kAttrReadOnly)) != 0)
            return Fail(FatErrorCode::AccessDenied, dst->where + " exists");
        auto old_chain = Chain(dst->entry.first_cluster, dst->where);
        if (!old_chain) return old_chain.error();
        FreeChain(old_chain.value());
        EraseLongNames(dst->slot, dst->offsets);
        // The old target is erased and not overwritten in place. When the file moves to another
        // directory, FreeSlot therefore finds at least this place and need not add a cluster.
        dst->raw[0] = kEntryDeleted;
        MarkDirty(dst->offsets[dst->slot.index], kEntryBytes);
    }
    // Within one directory just the name changes; first cluster, size, stamps and attributes stay
    // in the entry.
    if (src->directory == dst->directory) {
        EraseLongNames(src->slot, src->offsets);
        std::memcpy(src->raw, fcb.data(), kFcbChars);
        if (src->raw[0] == kEntryDeleted) src->raw[0] = kEntryE5Stand;
        src->raw[12] = 0;  // no lower-case marks: the new name is as DOS writes it
        MarkDirty(src->offsets[src->slot.index], kEntryBytes);
        return Flush();
    }
    // The ".." entry inside a directory holds its parent's cluster and would still point at the
    // old parent after a move.
    if (dir)
        return Fail(FatErrorCode::AccessDenied, "a directory is renamed in its own directory only");
    auto slot = FreeSlot(dst->directory, dst->where);
    if (!slot) return slot.error();
    auto offsets = DirectoryEntryOffsets(dst->directory, dst->where);
    if (!offsets) return offsets.error();
    uint8_t* raw = EntryAt(slot.value(), *offsets);
    // The whole entry is copied before the name is replaced, so the file keeps its clusters,
    // stamps and attributes, and its data does not move.
    std::memcpy(raw, src->raw, kEntryBytes);
    std::memcpy(raw, fcb.data(), kFcbChars);
    if (raw[0] == kEntryDeleted) raw[0] = kEntryE5Stand;
    raw[12] = 0;
    MarkDirty((*offsets)[slot->index], kEntryBytes);
    EraseLongNames(src->slot, src->offsets);
    // The source goes after the copy is made, and a single Flush writes both changes. Its clusters
    // are not freed, because the new entry owns them now.
    src->raw[0] = kEntryDeleted;
    MarkDirty(src->offsets[src->slot.index], kEntryBytes);
    return Flush();
}

FatResult<text::Done> FatImage::MakeDirectory(std::string_view path) {
    if (auto w = Writable(); !w) return w.error();
    auto at = Locate(path, true);
    if (!at) return at.error();
    if (at->is_root || at->found) return Fail(FatErrorCode::AccessDenied, at->where + " exists");
    const std::string fcb = FcbName(at->name);
    if (fcb.empty() || at->name == "." || at->name == "..")
        return Fail(FatErrorCode::PathNotFound, "\"" + at->name + "\" is not a DOS file name");
    // This just finds a place. The entry is written after the cluster has been allocated, so a
    // full disk leaves no directory entry without a cluster.
    auto slot = FreeSlot(at->directory, at->where);
    if (!slot) return slot.error();
    auto cluster = Allocate(1, 0, at->where);
    if (!cluster) return cluster.error();
    const DosDateTime now = clock_ ? clock_() : HostNow();
    auto offsets = DirectoryEntryOffsets(at->directory, at->where);
    if (!offsets) return offsets.error();
    WriteEntry(EntryAt(slot.value(), *offsets), fcb, kAttrDirectory, now, cluster.value(), 0);
    MarkDirty((*offsets)[slot->index], kEntryBytes);
    // Allocate has zeroed the cluster, so what follows the two dot entries reads as free and ends
    // the directory.
    uint8_t* first = bytes_.data() + ClusterOffset(cluster.value());
    WriteEntry(first, FcbName("."), kAttrDirectory, now, cluster.value(), 0);
    // at->directory is 0 when the parent is the root, which is the value ".." has to hold in that
    // case.
    WriteEntry(first + kEntryBytes, FcbName(".."), kAttrDirectory, now, at->directory, 0);
    MarkDirty(ClusterOffset(cluster.value()), 2 * kEntryBytes);
    return Flush();
}

FatResult<text::Done> FatImage::RemoveDirectory(std::string_view path) {
    if (auto w = Writable(); !w) return w.error();
    auto at = Locate(path, false);
    if (!at) {
        if (at.error().code == FatErrorCode::FileNotFound)
            at.error().code = FatErrorCode::PathNotFound;
        return at.error();
    }
    if (at->is_root) return Fail(FatErrorCode::AccessDenied, "cannot remove the root directory");
    if ((at->entry.attributes & kAttrDirectory) == 0)
        return Fail(FatErrorCode::PathNotFound, at->where + " is not a directory");
    // List leaves out erased entries, long-name pieces and labels, so these do not keep a
    // directory from being removed. The two dot entries are in every directory that MakeDirectory
    // makes and do not count as contents.
    auto listing = List(path);
    if (!listing) return listing.error();
    for (const FatEntry& e : *listing) {
        if (e.name != "." && e.name != "..")
            return Fail(FatErrorCode::AccessDenied, at->where + " is not empty");
    }
    auto chain = Chain(at->entry.first_cluster, at->where);
    if (!chain) return chain.error();
    // The directory's own clusters go back once it is known to be empty; otherwise the files in it
    // would keep clusters that no entry leads to.
    FreeChain(chain.value());
    EraseLongNames(at->slot, at->offsets);
    at->raw[0] = kEntryDeleted;
    MarkDirty(at->offsets[at->slot.index], kEntryBytes);
    return Flush();
}

}  // namespace kvx::diskimage
