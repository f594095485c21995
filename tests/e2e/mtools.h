// Debian's mtools from tests: making disk images (mformat, mcopy, mlabel, mattrib) and
// reading back what a run wrote to them (mdir, mcopy, mattrib, mlabel). Header only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace kvx::e2e::mtools {

struct Shell {
    int status = 0;
    std::string out;
};

// Runs a command line through /bin/sh (the test's own fixed commands and temporary paths),
// long names off so that mtools writes the 8.3 names DOS would.
inline Shell Sh(const std::string& command) {
    Shell r;
    FILE* p = ::popen(("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    r.status = ::pclose(p);
    return r;
}

inline bool Installed() {
    return Sh("command -v mformat mcopy mdir mattrib mlabel mmd").status == 0;
}

// A path quoted for the shell.
inline std::string Q(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// The "N bytes free" figure of an mdir listing; UINT64_MAX when it has none.
inline uint64_t MdirFree(const std::string& listing) {
    std::smatch m;
    const std::regex free_re(R"(([0-9 ]+) bytes free)");
    if (!std::regex_search(listing, m, free_re)) return UINT64_MAX;
    std::string digits;
    for (char c : m[1].str())
        if (c != ' ') digits += c;
    return std::stoull(digits);
}

}  // namespace kvx::e2e::mtools
