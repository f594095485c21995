// The korvanex-pack manifest: a TOML file naming the product, the optional diskette set,
// the installation directories and every member with its packing method, groups and
// handling. ParseManifest checks everything a package needs before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvx::pack {

enum class MethodChoice { kAuto, kLzw, kWindow, kStored };

struct ManifestProduct {
    std::string name;
    std::string version;
    std::optional<std::filesystem::path> script;  // absent: external-script package
    bool disk_id_check = false;
    uint8_t drive_requirement = 1;
    std::string default_directory;
    std::optional<int32_t> installation_size;  // absent: "auto", the sum of original sizes
};

struct ManifestDisk {
    std::string name;
    std::string label;
    std::string file;
};

struct ManifestMedia {
    std::string base_name;
    uint64_t capacity_bytes = 0;
    std::vector<ManifestDisk> disks;
};

struct ManifestFile {
    std::filesystem::path source;  // resolved against the manifest's folder
    std::string name;              // 8.3, upper case
    MethodChoice method = MethodChoice::kAuto;
    std::array<uint8_t, 3> groups{};
    std::array<uint8_t, 3> requires_groups{};
    uint16_t directory_number = 0;  // 0 = the installation directory
    uint8_t handling = 0;           // ReplacementCode plus InquiryFlag
    uint8_t attributes = 0;
};

struct Manifest {
    std::filesystem::path path;
    ManifestProduct product;
    std::optional<ManifestMedia> media;
    std::vector<std::string> directories;  // number n at index n - 1
    std::vector<ManifestFile> files;
};

// A problem in a manifest: the file, the key (as "file[3].method") and what is wrong.
struct ManifestError {
    std::string file;
    int line = 0;  // 0 when unknown
    std::string key;
    std::string problem;

    std::string Text() const;
};

// Parses and checks the manifest; the error names the first problem found.
std::optional<Manifest> ParseManifest(const std::filesystem::path& path, ManifestError& error);

// Whether name is a DOS 8.3 file name (upper case required when upper_only).
bool IsDosFileName(std::string_view name, bool upper_only);

}  // namespace kvx::pack
