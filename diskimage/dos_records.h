// The DOS records a drive's file services share, whatever holds the drive's files: file
// attribute bits, packed dates and times, the directory search record, free-space figures,
// open and seek modes, and the DOS wildcard match. Both the virtual PC's drives and the
// disk-image reader use them, and korvanex-pack reads images through the latter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::diskimage {

// File attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

// DOS packed date and time: date = (year-1980)<<9 | month<<5 | day,
// time = hour<<11 | minute<<5 | seconds/2. Local time.
struct DosDateTime {
    uint16_t date = 0;
    uint16_t time = 0;
};

DosDateTime DosDateTimeFromUnix(int64_t unix_seconds);
int64_t UnixFromDosDateTime(DosDateTime stamp);

// One entry a directory search can return.
struct FindEntry {
    std::string name;  // DOS name as the search reports it ("LONGFI~1.TXT", "..")
    uint8_t attributes = 0;
    DosDateTime stamp;
    uint32_t size_bytes = 0;
};

// The search record (DTA). A search that finds nothing more leaves the result unchanged.
struct FindRecord {
    // Result of the last successful search.
    std::string name;
    uint8_t attributes = 0;
    DosDateTime stamp;
    uint32_t size_bytes = 0;
    // Search state.
    std::vector<FindEntry> pending;  // entries still to report, in order
    size_t next = 0;
    bool active = false;
    int drive = -1;  // 0 = A:
};

// True when an 8.3 name matches a DOS pattern (both taken in any case).
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// 36h figures of a drive. Cluster counts are 32-bit.
struct DiskFree {
    uint16_t sectors_per_cluster = 0;
    uint16_t bytes_per_sector = 0;
    uint32_t free_clusters = 0;
    uint32_t total_clusters = 0;
    uint32_t free_bytes = 0;  // the same figures as capped byte counts
    uint32_t total_bytes = 0;
};

enum class OpenMode : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

}  // namespace kvx::diskimage
