/*
 * Matches DOS wildcard patterns and converts between Unix seconds and packed DOS stamps. For
 * matching, pattern and name are both brought to a blank-padded 11-character form and compared
 * place by place. The conversions go through the host's local time, keep stamps between 1980 and
 * 2107 and lose odd seconds.
 */
#include "diskimage/dos_records.h"

#include <algorithm>
#include <ctime>

#include "text/ascii.h"

namespace kvx::diskimage {

namespace {

constexpr int kDosEpochYear = 1980;
constexpr int kDosLastYear = 2107;
constexpr size_t kFcbNameChars = 8;
constexpr size_t kFcbChars = 11;

// FCB form of a name for matching: 8 name and 3 extension characters, blank padded, '*'
// filling the rest of its part with '?'.
std::string ToFcb(std::string_view name) {
    std::string fcb(kFcbChars, ' ');
    if (name == "." || name == "..") {
        fcb.replace(0, name.size(), name);
        return fcb;
    }
    const size_t dot = name.find('.');
    auto fill = [&](std::string_view part, size_t at, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                std::fill(fcb.begin() + static_cast<long>(at + i),
                          fcb.begin() + static_cast<long>(at + width), '?');
                return;
            }
            fcb[at + i] = UpperAscii(part[i]);
        }
    };
    fill(name.substr(0, dot), 0, kFcbNameChars);
    // Without a dot the extension stays blank, so "*" matches just names without one.
    if (dot != std::string_view::npos)
        fill(name.substr(dot + 1), kFcbNameChars, kFcbChars - kFcbNameChars);
    return fcb;
}

}  // namespace

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
    const std::string p = ToFcb(pattern);
    const std::string n = ToFcb(name);
    // A '?' in the pattern also matches padding, so "*.*" finds "README".
    for (size_t i = 0; i < kFcbChars; ++i) {
        if (p[i] != '?' && p[i] != n[i]) return false;
    }
    return true;
}

DosDateTime DosDateTimeFromUnix(int64_t unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    if (year < kDosEpochYear) return {static_cast<uint16_t>(1 << 5 | 1), 0};
    if (year > kDosLastYear) {
        year = kDosLastYear;
        tm = std::tm{};
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    DosDateTime s;
    // 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
    s.date = static_cast<uint16_t>((year - kDosEpochYear) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    s.time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return s;
}

int64_t UnixFromDosDateTime(DosDateTime stamp) {
    std::tm tm{};
    tm.tm_year = (stamp.date >> 9) + kDosEpochYear - 1900;
    // A month or day of 0 is taken as 1.
    tm.tm_mon = std::max(1, (stamp.date >> 5) & 0x0F) - 1;
    tm.tm_mday = std::max(1, stamp.date & 0x1F);
    tm.tm_hour = stamp.time >> 11;
    tm.tm_min = (stamp.time >> 5) & 0x3F;
    tm.tm_sec = (stamp.time & 0x1F) * 2;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace kvx::diskimage
