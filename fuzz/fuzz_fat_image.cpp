// Fuzz target for the FAT image library: the input is a disk image. It is opened, every
// directory is listed and every file read, then a fixed series of changes is made. A refused
// image or call must come back as an error naming the image; the image must keep its size
// and, once opened, must open again after the changes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "diskimage/fat_image.h"

namespace {

using kvx::diskimage::FatImage;
using kvx::diskimage::FatImageError;

constexpr int kMaxDepth = 6;
constexpr size_t kMaxEntriesWalked = 2000;
const std::string kName = "fuzz.img";

void Check(const FatImageError& e) {
    if (e.message.rfind(kName + ": ", 0) != 0 || e.where.file != kName) std::abort();
}

template <typename R>
void Note(const R& r) {
    if (!r.ok()) Check(r.error());
}

void Walk(FatImage& img, const std::string& dir, int depth, size_t& walked) {
    auto list = img.List(dir);
    if (!list.ok()) return Check(list.error());
    for (const auto& e : *list) {
        if (++walked > kMaxEntriesWalked) return;
        if (e.name == "." || e.name == ".." ||
            (e.attributes & kvx::diskimage::kAttrVolumeLabel) != 0)
            continue;
        const std::string path = dir + "\\" + e.name;
        if ((e.attributes & kvx::diskimage::kAttrDirectory) != 0) {
            if (depth < kMaxDepth) Walk(img, path, depth + 1, walked);
        } else {
            // By path the first entry of a name is found, as DOS finds it; a damaged
            // directory may hold the name twice.
            auto data = img.ReadFile(path);
            auto first = img.Stat(path);
            if (data.ok() && (!first.ok() || data->size() != first->size_bytes)) std::abort();
            Note(data);
        }
    }
    kvx::diskimage::FindRecord rec;
    auto found = img.FindFirst(dir + "\\*.*", 0x3F, rec);
    while (found.ok()) found = img.FindNext(rec);
    Check(found.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto opened = FatImage::FromBytes(std::vector<uint8_t>(data, data + size), kName);
    if (!opened.ok()) {
        Check(opened.error());
        return 0;
    }
    FatImage& img = *opened.value();
    img.SetClock([] { return kvx::diskimage::DosDateTime{0x2821, 0x6000}; });
    size_t walked = 0;
    Walk(img, "", 0, walked);
    Note(img.Label());

    const std::vector<uint8_t> text(3000, 'k');
    Note(img.WriteFile("FUZZ.TXT", text, {0x2821, 0}));
    Note(img.MakeDirectory("NEWDIR"));
    auto h = img.CreateFile("NEWDIR\\IN.DAT");
    if (h.ok()) {
        Note(img.Write(h.value(), text));
        Note(img.Seek(h.value(), 100, kvx::diskimage::SeekOrigin::Start));
        Note(img.Write(h.value(), {}));
        Note(img.Close(h.value()));
    } else {
        Check(h.error());
    }
    Note(img.Rename("FUZZ.TXT", "NEWDIR\\MOVED.TXT"));
    Note(img.SetAttributes("NEWDIR\\MOVED.TXT", kvx::diskimage::kAttrHidden));
    Note(img.ReplaceFile("NEWDIR\\IN.DAT", "NEWDIR\\MOVED.TXT"));
    Note(img.Erase("NEWDIR\\MOVED.TXT"));
    Note(img.SetLabel("FUZZED"));
    // The first entries of the image's own root are changed too.
    auto root = img.List("");
    if (root.ok()) {
        for (size_t i = 0; i < root->size() && i < 4; ++i) {
            const auto& e = (*root)[i];
            if ((e.attributes & kvx::diskimage::kAttrDirectory) != 0)
                Note(img.RemoveDirectory(e.name));
            else
                Note(img.Erase(e.name));
        }
    }
    Note(img.RemoveDirectory("NEWDIR\\..\\NEWDIR"));
    if (img.Bytes().size() != size) std::abort();
    if (img.OpenFileCount() != 0) std::abort();
    auto again = FatImage::FromBytes(img.Bytes(), kName);
    if (!again.ok()) std::abort();
    return 0;
}
