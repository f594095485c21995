// Packages on diskette images: the images are opened read-only through the FAT image
// reader, the files the library needs are read out of them once and then served to the
// package reader from memory.
#include "pack/image_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "diskimage/fat_image.h"
#include "library/codec/catalogue_image.h"
#include "library/codec/package_layout.h"
#include "text/ascii.h"

namespace kvx::pack {

namespace fs = std::filesystem;

namespace {

using diskimage::FatImage;

// The file an original product's first diskette starts its installation with.
constexpr std::string_view kInstallerName = "INSTALL.EXE";
// Names diskette images commonly carry, in lower case.
constexpr std::array<std::string_view, 3> kImageExtensions = {".img", ".ima", ".vfd"};
// The first sector of an image: a boot sector or a partition table.
constexpr size_t kFirstSectorBytes = 512;
constexpr size_t kBootSignatureAt = 510;
constexpr uint8_t kBootSignature[2] = {0x55, 0xAA};
constexpr uint8_t kShortJump = 0xEB, kNearJump = 0xE9;
constexpr size_t kBytesPerSectorAt = 11;  // in the boot parameters
constexpr unsigned kMinSectorBytes = 512, kMaxSectorBytes = 4096;
constexpr unsigned kMaxParts = codec::kMaxLibraryParts;
const std::string kFirstPartExtension = "." + codec::PartExtension(1);

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// A ByteSource over bytes it keeps alive.
codec::ByteSource HeldSource(const Bytes& bytes) {
    codec::ByteSource source;
    source.size_bytes = bytes->size();
    source.read_at = [bytes](uint64_t pos, std::span<uint8_t> out) {
        if (pos > bytes->size() || out.size() > bytes->size() - pos) return false;
        std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(pos), out.size(), out.begin());
        return true;
    };
    return source;
}

struct OpenedImage {
    std::string shown;  // the image as given on the command line
    std::unique_ptr<FatImage> fat;
    std::vector<std::string> files;  // the root's files as DOS reads their names
};

// What a file with a package trailer is.
enum class FileKind {
    kPackage,    // a package with its library
    kInstaller,  // an installer (a script, or none) whose library lies in part files
    kFirstPart,  // library part 1: member data, the catalogue and the trailer
};

// A file read out of an image.
struct ImageFile {
    size_t image = 0;   // index in the images given
    std::string name;   // as DOS reads it
    std::string shown;  // IMAGE:NAME
    Bytes bytes;
    std::optional<codec::PackageTrailer> trailer;
    FileKind kind = FileKind::kInstaller;
};

std::string Shown(const OpenedImage& image, const std::string& name) {
    return image.shown + ":" + name;
}

// Whether the file ends with a package trailer, as packages and first part files do. The
// trailer scan is no test here: an image holds packages whose trailers it would find.
bool EndsWithTrailer(const codec::ByteSource& file) {
    const auto t = codec::ReadTrailerAt(file);
    return t && t->HasMarker() && t->script_pos >= 0 &&
           static_cast<uint64_t>(t->script_pos) < file.size_bytes &&
           t->library_pos < file.size_bytes && t->catalogue_pos < file.size_bytes &&
           t->records_end <= file.size_bytes;
}

bool HeaderAt(const codec::ByteSource& file, uint64_t pos, size_t bytes, std::string_view name) {
    std::vector<uint8_t> header(bytes);
    if (pos >= file.size_bytes || !file.read_at(pos, header)) return false;
    return codec::IsBlockHeader(header, name);
}

bool HasExtension(std::string_view name, std::string_view extension) {
    return name.size() > extension.size() && LowerCase(name).ends_with(extension);
}

// "NAME.002" ... "NAME.255": a library part after the first.
bool IsLaterPartName(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot != 4) return false;
    const std::string_view digits = name.substr(dot + 1);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           digits != codec::PartExtension(1);
}

bool OpenImages(const std::vector<fs::path>& paths, std::vector<OpenedImage>& images,
                std::string& error) {
    for (const fs::path& path : paths) {
        OpenedImage image;
        image.shown = path.string();
        // Only a regular file is opened as an image, so that a FIFO or a device is never
        // waited on.
        errno = 0;
        if (!OpenFileSource(path)) {
            error = image.shown + ": cannot open the image (" +
                    (errno != 0 ? std::string(std::strerror(errno)) : "it is not a regular file") +
                    ")";
            return false;
        }
        if (!images.empty() && GuessDiskImage(path) == ImageGuess::kNotImage) {
            error = image.shown +
                    " is no diskette image: after a diskette image, name only the further "
                    "images of the set, in order";
            return false;
        }
        auto fat = FatImage::Open(path, /*write_protected=*/true, image.shown);
        if (!fat) {
            error = fat.error().message;
            if (images.empty() && GuessDiskImage(path) == ImageGuess::kByExtension) {
                error +=
                    " (read as a disk image for its name: it has no boot sector and does not "
                    "end with a package trailer)";
            }
            return false;
        }
        image.fat = std::move(fat.value());
        auto root = image.fat->List("\\");
        if (!root) {
            error = root.error().message;
            return false;
        }
        for (const diskimage::FatEntry& entry : root.value()) {
            if ((entry.attributes & (diskimage::kAttrDirectory | diskimage::kAttrVolumeLabel)) ==
                0) {
                image.files.push_back(entry.name);
            }
        }
        images.push_back(std::move(image));
    }
    return true;
}

bool ReadImageFile(std::vector<OpenedImage>& images, size_t index, const std::string& name,
                   ImageFile& file, std::string& error) {
    auto bytes = images[index].fat->ReadFile(name);
    if (!bytes) {
        error = bytes.error().message;
        return false;
    }
    file = ImageFile{};
    file.image = index;
    file.name = name;
    file.shown = Shown(images[index], name);
    file.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes.value()));
    const codec::ByteSource source = HeldSource(file.bytes);
    file.trailer = LocateTrailer(source);
    if (file.trailer) {
        if (file.trailer->library_pos != 0) {
            file.kind = FileKind::kPackage;
        } else if (HeaderAt(source, file.trailer->catalogue_pos, codec::kCatalogueHeaderBytes,
                            codec::kCatalogueBlockName)) {
            file.kind = FileKind::kFirstPart;
        }
    }
    return true;
}

// What the first image does not hold, and where the package might be instead.
std::string NoPackageError(const std::vector<OpenedImage>& images) {
    std::string error = images[0].shown +
                        ": no package in its root: looked for INSTALL.EXE or another file "
                        "with a package trailer, and for a first library part file (NAME" +
                        kFirstPartExtension + ")";
    // A later image holding an installer or a first part is likely the first diskette.
    for (const bool installer : {true, false}) {
        for (size_t i = 1; i < images.size(); ++i) {
            for (const std::string& name : images[i].files) {
                if (installer ? UpperCase(name) == kInstallerName
                              : HasExtension(name, kFirstPartExtension)) {
                    return error + "; " + images[i].shown + ", given as image " +
                           std::to_string(i + 1) + ", holds " + name +
                           ": name the images in the order of the diskettes, the first "
                           "diskette first";
                }
            }
        }
    }
    for (const std::string& name : images[0].files) {
        if (IsLaterPartName(name)) {
            return error + "; it holds " + name +
                   ", a later library part: name the images in the order of the diskettes, "
                   "the first diskette first";
        }
    }
    return error;
}

// The file of the first image the product starts from (see image_source.h). Every file of
// the root is read, so that a damaged one is reported whatever its place.
bool FindStartFile(std::vector<OpenedImage>& images, ImageFile& start, std::string& error) {
    std::vector<ImageFile> installers, first_parts;
    std::optional<ImageFile> install_exe;
    for (const std::string& name : images[0].files) {
        ImageFile file;
        if (!ReadImageFile(images, 0, name, file, error)) return false;
        if (!file.trailer) continue;
        if (file.kind == FileKind::kFirstPart) {
            if (HasExtension(name, kFirstPartExtension)) first_parts.push_back(std::move(file));
        } else if (UpperCase(name) == kInstallerName) {
            install_exe = std::move(file);
        } else {
            installers.push_back(std::move(file));
        }
    }
    if (install_exe) {
        start = std::move(*install_exe);
        return true;
    }
    if (installers.size() > 1) {
        error = images[0].shown + ": more than one package in its root (";
        for (size_t i = 0; i < installers.size(); ++i) {
            error += (i == 0 ? "" : ", ") + installers[i].name;
        }
        error += ") and no INSTALL.EXE: copy the one meant out of the image and name it";
        return false;
    }
    if (installers.size() == 1) {
        start = std::move(installers[0]);
        return true;
    }
    if (first_parts.empty()) {
        error = NoPackageError(images);
        return false;
    }
    std::sort(first_parts.begin(), first_parts.end(),
              [](const ImageFile& a, const ImageFile& b) { return a.name < b.name; });
    start = std::move(first_parts[0]);
    return true;
}

// Library part 1 for an installer whose library lies beside it: the first *.001 file of the
// first image's root that is a part file.
bool FindFirstPart(std::vector<OpenedImage>& images, const ImageFile& installer, ImageFile& part1,
                   std::string& error) {
    std::vector<std::string> names;
    for (const std::string& name : images[0].files) {
        if (HasExtension(name, kFirstPartExtension)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        error = installer.shown + ": the package holds no library and no *" + kFirstPartExtension +
                " file lies in the root of " + images[0].shown;
        return false;
    }
    for (const std::string& name : names) {
        if (!ReadImageFile(images, 0, name, part1, error)) return false;
        if (part1.trailer && part1.kind == FileKind::kFirstPart) return true;
    }
    error =
        Shown(images[0], names[0]) + " is not a library part file: no package trailer at its end";
    return false;
}

// The second and later part files named base: each the first file of its name, in any case, in the
// roots of the images in order.
bool FindLaterParts(std::vector<OpenedImage>& images, const std::string& base,
                    std::map<unsigned, ImageFile>& parts, std::string& error) {
    std::unordered_map<std::string, unsigned> wanted;  // upper-case name -> part number
    for (unsigned n = 2; n <= kMaxParts; ++n) {
        wanted.emplace(UpperCase(codec::PartFileName(base, n)), n);
    }
    for (size_t i = 0; i < images.size(); ++i) {
        for (const std::string& name : images[i].files) {
            const auto it = wanted.find(UpperCase(name));
            if (it == wanted.end() || parts.count(it->second) != 0) continue;
            if (!ReadImageFile(images, i, name, parts[it->second], error)) return false;
        }
    }
    return true;
}

std::string ImageList(const std::vector<OpenedImage>& images) {
    std::string text;
    for (const OpenedImage& image : images) text += (text.empty() ? "" : ", ") + image.shown;
    return text;
}

// Every part a member starts in is on an image, and the parts lie on the images in order.
bool CheckPartsPresent(const std::vector<OpenedImage>& images, const codec::CatalogueImage& cat,
                       const std::map<unsigned, ImageFile>& parts, std::string& error) {
    unsigned needed = 1;
    for (const codec::FileRecord& r : cat.files) needed = std::max<unsigned>(needed, r.part_number);
    for (unsigned n = 2; n <= std::min(needed, kMaxParts); ++n) {
        if (parts.count(n) != 0) continue;
        error = codec::PartFileName(cat.media_naming.base_name, n) + ", library part " +
                std::to_string(n) + ", is on none of the images given (" + ImageList(images) +
                "): name every diskette image of the set, in order";
        return false;
    }
    const ImageFile* before = nullptr;
    for (const auto& [n, part] : parts) {
        if (before && part.image < before->image) {
            error = "the images are out of order: " + part.name + " is on " +
                    images[part.image].shown + ", given before " + images[before->image].shown +
                    ", which holds " + before->name +
                    ": name the images in the order of the diskettes";
            return false;
        }
        before = &part;
    }
    return true;
}

bool ReadCatalogue(const ImageFile& file, bool in_package, OpenedLibrary& library,
                   std::string& error) {
    const codec::ByteSource source = HeldSource(file.bytes);
    const codec::PackageTrailer& t = *file.trailer;
    library.catalogue_file = file.shown;
    library.in_package = in_package;
    library.trailer = t;
    library.catalogue_file_size = source.size_bytes;
    const codec::CatalogueLocation where{in_package, t.library_pos, t.catalogue_pos, t.records_end};
    codec::CatalogueLoad load = codec::LoadCatalogue(source, where);
    if (!load) {
        error = file.shown + ": the catalogue cannot be read: " + load.error().message;
        return false;
    }
    library.catalogue = std::move(load.value());
    return true;
}

}  // namespace

ImageGuess GuessDiskImage(const fs::path& path) {
    const auto file = OpenFileSource(path);
    if (!file || EndsWithTrailer(*file)) return ImageGuess::kNotImage;
    std::array<uint8_t, kFirstSectorBytes> sector{};
    if (file->size_bytes >= sector.size() && file->read_at(0, sector)) {
        const unsigned sector_bytes =
            sector[kBytesPerSectorAt] | (sector[kBytesPerSectorAt + 1] << 8);
        const bool signature = sector[kBootSignatureAt] == kBootSignature[0] &&
                               sector[kBootSignatureAt + 1] == kBootSignature[1];
        const bool jump = (sector[0] == kShortJump || sector[0] == kNearJump) &&
                          sector_bytes >= kMinSectorBytes && sector_bytes <= kMaxSectorBytes &&
                          (sector_bytes & (sector_bytes - 1)) == 0;
        if (signature || jump) return ImageGuess::kBootSector;
    }
    const std::string name = path.filename().string();
    for (std::string_view extension : kImageExtensions) {
        if (HasExtension(name, extension)) return ImageGuess::kByExtension;
    }
    return ImageGuess::kNotImage;
}

bool OpenImageLibrary(const std::vector<fs::path>& paths, OpenedLibrary& library,
                      std::string& error) {
    library = OpenedLibrary{};
    std::vector<OpenedImage> images;
    if (paths.empty() || !OpenImages(paths, images, error)) {
        if (paths.empty()) error = "no diskette image given";
        return false;
    }
    ImageFile start;
    if (!FindStartFile(images, start, error)) return false;
    library.named = start.shown;
    auto held = std::make_shared<std::map<fs::path, Bytes>>();
    library.open_file = [held](const fs::path& name) -> std::optional<codec::ByteSource> {
        const auto it = held->find(name);
        if (it == held->end()) return std::nullopt;
        return HeldSource(it->second);
    };
    if (start.kind == FileKind::kPackage) {
        (*held)[start.shown] = start.bytes;
        return ReadCatalogue(start, true, library, error);
    }
    ImageFile part1;
    if (start.kind == FileKind::kFirstPart) {
        part1 = std::move(start);
    } else if (!FindFirstPart(images, start, part1, error)) {
        return false;
    }
    if (!ReadCatalogue(part1, false, library, error)) return false;
    std::map<unsigned, ImageFile> parts;
    if (!FindLaterParts(images, library.catalogue.media_naming.base_name, parts, error) ||
        !CheckPartsPresent(images, library.catalogue, parts, error)) {
        return false;
    }
    parts.emplace(1, std::move(part1));
    for (const auto& [n, part] : parts) {
        library.parts[n] = part.shown;
        (*held)[part.shown] = part.bytes;
    }
    return true;
}

std::optional<std::vector<std::string>> ReadImageScript(const std::vector<fs::path>& paths,
                                                        std::string& error) {
    std::vector<OpenedImage> images;
    if (paths.empty() || !OpenImages(paths, images, error)) {
        if (paths.empty()) error = "no diskette image given";
        return std::nullopt;
    }
    ImageFile start;
    if (!FindStartFile(images, start, error)) return std::nullopt;
    if (start.kind == FileKind::kFirstPart) {
        error = start.shown +
                ": is a part file and no installer package with a script lies in "
                "the root of " +
                images[0].shown;
        return std::nullopt;
    }
    if (auto lines = ScriptOf(HeldSource(start.bytes))) return lines;
    error = start.shown +
            ": holds no script (an external-script package reads a .INF file "
            "beside it)";
    return std::nullopt;
}

}  // namespace kvx::pack
