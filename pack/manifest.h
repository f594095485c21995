// The korvanex-pack manifest: a TOML file naming the product, the optional diskette set,
// the installation directories and every member with its packing method, groups and
// handling. ParseManifest checks everything a package needs before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/result.h"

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

    bool operator==(const ManifestProduct&) const = default;
};

struct ManifestDisk {
    std::string name;
    std::string label;
    std::string file;

    bool operator==(const ManifestDisk&) const = default;
};

struct ManifestMedia {
    std::string base_name;
    uint64_t capacity_bytes = 0;
    std::vector<ManifestDisk> disks;

    bool operator==(const ManifestMedia&) const = default;
};

struct ManifestFile {
    // Resolved against the manifest's folder; a string, since a path object keeps a list of
    // its components as well (a few hundred bytes a file in a manifest of thousands).
    std::string source;
    uint64_t source_bytes = 0;  // its size when the manifest was read
    std::string name;           // 8.3, upper case
    MethodChoice method = MethodChoice::kAuto;
    std::array<uint8_t, 3> groups{};
    std::array<uint8_t, 3> requires_groups{};
    uint16_t directory_number = 0;  // 0 = the installation directory
    uint8_t handling = 0;           // ReplacementCode plus InquiryFlag
    uint8_t attributes = 0;

    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    std::filesystem::path path;
    ManifestProduct product;
    std::optional<ManifestMedia> media;
    std::vector<std::string> directories;  // number n at index n - 1
    std::vector<ManifestFile> files;

    bool operator==(const Manifest&) const = default;
};

// What kind of problem a manifest has.
enum class ManifestCode {
    kSyntax,      // the TOML does not parse
    kValue,       // a table or key is missing, unknown or has a wrong value
    kFileSystem,  // the system refuses a named path (too long, not a folder on the way, ...)
};

// A problem in a manifest: where.file is the manifest, where.line its line (0 when unknown),
// where.key the key (as "file[3].method"); message is the whole text the user reads,
// "m.toml:14: file[3].method: must be auto, lzw, window or stored".
using ManifestError = text::InputError<ManifestCode>;
using ManifestResult = text::Result<Manifest, ManifestError>;

// Parses and checks the manifest; the error names the first problem found. Never throws
// for anything in the manifest or the file system: every refusal is a ManifestError.
// The [[file]] tables are parsed a batch at a time, so the TOML tree of the whole manifest
// is never held at once.
ManifestResult ParseManifest(const std::filesystem::path& path);

// The same reading over one TOML tree of the whole manifest: what ParseManifest must agree
// with wherever either accepts a manifest (the tests and the fuzz target compare them).
ManifestResult ParseManifestInOneTree(const std::filesystem::path& path);

}  // namespace kvx::pack
