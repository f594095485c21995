// Fuzz target for the virtual PC's disk-image drives: the input is a disk image, put in
// drive A: of a machine. Every directory is searched through the DOS services and every
// file opened and read, then a fixed series of changes is made through them. A refused
// image must be refused when the machine is built, with the image named; every damage
// found later must be kept as a message naming the image; the image file must keep its
// size and nothing may be written beside it.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vpc/dos_files.h"
#include "platform/vpc/machine.h"
#include "platform/vpc/profile.h"

namespace {

namespace fs = std::filesystem;
using namespace kvx::vpc;  // NOLINT: the services under test

constexpr int kMaxDepth = 6;
constexpr size_t kMaxEntriesWalked = 2000;
constexpr size_t kReadPiece = 4096;
constexpr size_t kMaxReadBytes = 256 * 1024;

fs::path Folder() {
    static const fs::path folder = [] {
        std::string templ = "/tmp/fuzz_image_drive_XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        fs::create_directories(fs::path(templ) / "c");
        return fs::path(templ);
    }();
    return folder;
}

void ReadFile(VirtualPc& pc, const std::string& path) {
    const auto h = DosOpen(pc, path, OpenMode::Read);
    if (!h.ok()) return;
    std::vector<uint8_t> buf(kReadPiece);
    size_t total = 0;
    for (;;) {
        const auto n = DosRead(pc, h.value, buf);
        if (!n.ok() || n.value == 0 || n.value > buf.size()) {
            if (n.value > buf.size()) std::abort();
            break;
        }
        total += n.value;
        if (total > kMaxReadBytes) break;
    }
    (void)DosSeek(pc, h.value, -3, SeekOrigin::End);
    (void)DosGetFileDateTime(pc, h.value);
    if (!DosClose(pc, h.value).ok()) std::abort();
}

void Walk(VirtualPc& pc, const std::string& dir, int depth, size_t& walked) {
    FindRecord rec;
    std::vector<std::pair<std::string, uint8_t>> found;
    for (DosStatus st = DosFindFirst(pc, dir + "*.*", 0x37, rec); st.ok();
         st = DosFindNext(pc, rec)) {
        found.emplace_back(rec.name, rec.attributes);
        if (found.size() > kMaxEntriesWalked) break;
    }
    for (const auto& [name, attributes] : found) {
        if (++walked > kMaxEntriesWalked) return;
        if (name == "." || name == "..") continue;
        const std::string path = dir + name;
        (void)DosGetAttributes(pc, path);
        if ((attributes & kAttrDirectory) != 0) {
            if (depth < kMaxDepth) Walk(pc, path + "\\", depth + 1, walked);
        } else {
            ReadFile(pc, path);
        }
    }
}

void WriteText(VirtualPc& pc, DosHandle h, size_t size) {
    const std::vector<uint8_t> text(size, 'k');
    (void)DosWrite(pc, h, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path image = Folder() / "fuzz.img";
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MachineProfile profile;
    DriveProfile a;
    a.kind = DriveKind::Floppy;
    MediumProfile medium;
    medium.image = image;
    a.media.push_back(medium);
    profile.drives[0] = a;
    DriveProfile c;
    c.kind = DriveKind::Fixed;
    MediumProfile folder;
    folder.folder = Folder() / "c";
    c.media.push_back(folder);
    profile.drives[2] = c;
    auto built = CreateVirtualPc(profile, Folder() / "c" / "INSTALL.EXE");
    if (!built.ok()) {
        if (built.error().message.find(image.string() + ": ") == std::string::npos) std::abort();
        return 0;
    }
    VirtualPc& pc = built.value();
    size_t walked = 0;
    Walk(pc, "A:\\", 0, walked);
    (void)DosGetDiskFree(pc, 1);
    (void)DosGetVolumeLabel(pc, 1);

    (void)DosMakeDirectory(pc, "A:\\NEWDIR");
    const auto h = DosCreate(pc, "A:\\NEWDIR\\IN.DAT");
    if (h.ok()) {
        WriteText(pc, h.value, 3000);
        (void)DosSeek(pc, h.value, 100, SeekOrigin::Start);
        WriteText(pc, h.value, 0);
        (void)DosSetFileDateTime(pc, h.value, DosDateTime{0x2821, 0x6000});
        if (!DosClose(pc, h.value).ok()) std::abort();
    }
    const auto big = DosCreate(pc, "A:\\BIG.DAT", kAttrHidden);
    if (big.ok()) {
        WriteText(pc, big.value, 100000);
        (void)DosClose(pc, big.value);
    }
    (void)DosRename(pc, "A:\\NEWDIR\\IN.DAT", "A:\\MOVED.DAT");
    (void)DosReplaceFile(pc, "A:\\MOVED.DAT", "A:\\BIG.DAT");
    (void)DosSetAttributes(pc, "A:\\BIG.DAT", kAttrReadOnly);
    (void)DosSetAttributes(pc, "A:\\BIG.DAT", 0);
    (void)DosErase(pc, "A:\\BIG.DAT");
    (void)DosRemoveDirectory(pc, "A:\\NEWDIR");
    walked = 0;
    Walk(pc, "A:\\", 0, walked);

    for (const std::string& note : pc.image_notes)
        if (note.rfind(image.string() + ": ", 0) != 0) std::abort();
    std::error_code ec;
    if (fs::file_size(image, ec) != size || ec) std::abort();
    if (!fs::is_empty(Folder() / "c", ec)) std::abort();
    return 0;
}
