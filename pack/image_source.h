// Diskette images for list, test, extract and script: a product given as the images of its
// diskettes (disk1.img disk2.img ...) is read out of them in memory, never unpacked on the
// host. The images are opened read-only and checked as a whole by the FAT image reader.
//
// How the package is found: in the root of the first image, INSTALL.EXE when it carries a
// package trailer, else the one root file that carries the trailer of a package or of an
// installer; without either, the first library part file (NAME.001) of the root. From there
// it is read as a file of that name would be read in a folder: a package with its library,
// or an installer whose library is the first *.001 file of the same root. The later parts
// (NAME.002 ...) are looked for by name, in any case, in the roots of the images in the
// order given, the first image first; they must follow the order of the images.
//
// Files of the images are named "IMAGE:NAME" in the library (disk2.img:DEMO.002), and
// errors name the image they are about.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/package_reader.h"

namespace kvx::pack {

// How a path given for a package is taken.
enum class ImageGuess {
    kNotImage,     // a package, a part file, or no regular file at all
    kBootSector,   // a boot sector or partition table first, no package trailer at the end
    kByExtension,  // a diskette image's name (.img, .ima, .vfd), no trailer at the end
};

// A regular file that does not end with a package trailer is a disk image when its first
// sector is a boot sector (it ends with the signature 55 AA, or starts with a jump
// instruction whose boot parameters give 512 to 4096 bytes per sector), or else when its
// name ends in .img, .ima or .vfd. A file that ends with a package trailer is a package or
// part file; the trailer scan does not decide, since an image holds packages whose
// trailers it would find.
ImageGuess GuessDiskImage(const std::filesystem::path& path);

// Opens the library of the product on these images (in diskette order) and reads its
// catalogue. Refused when a part file a member names is on none of the images, or when
// the images hold the parts out of order.
bool OpenImageLibrary(const std::vector<std::filesystem::path>& images, OpenedLibrary& library,
                      std::string& error);

// The unscrambled script of the installer on the first image.
std::optional<std::vector<std::string>> ReadImageScript(
    const std::vector<std::filesystem::path>& images, std::string& error);

}  // namespace kvx::pack
