// Products built with korvanex-pack for whole-run tests: members written as source files
// with one fixed date, a manifest with a subdirectory SUB and, for a diskette set, two
// disks, and a package on a small installer stub (dir/SETUP.EXE) or a set (dir/set/disk1,
// disk2).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/codec/package_layout.h"
#include "pack/commands.h"
#include "tests/e2e/e2e_harness.h"

namespace kvx::e2e {

struct ProductMember {
    std::string name;
    std::string method;  // stored lzw window auto
    size_t size = 0;
    std::string extra;  // more manifest lines (directory, handling, attributes, ...)
};

// 12 May 2021, 10:20:30 local time, every source's date: an even second, as DOS keeps times.
inline std::time_t SourceSeconds() {
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 12;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

inline std::filesystem::file_time_type SourceTime() {
    return std::chrono::file_clock::from_sys(
        std::chrono::system_clock::from_time_t(SourceSeconds()));
}

struct BuiltProduct {
    std::filesystem::path dir;
    std::map<std::string, std::string> contents;  // by member name
};

// The member's bytes from its name and size.
using MemberContent = std::string (*)(const std::string& name, size_t size);

// Builds the product into dir: product_lines are the [product] table's lines, a
// media_capacity of 0 makes a package, any other a two-diskette set ("Disk One" PROD1,
// "Disk Two" PROD2) of that capacity.
inline BuiltProduct BuildProduct(const std::filesystem::path& dir, const std::string& product_lines,
                                 const std::vector<ProductMember>& members, uint32_t media_capacity,
                                 MemberContent content) {
    namespace fs = std::filesystem;
    BuiltProduct b;
    b.dir = dir;
    std::string manifest = "[product]\n" + product_lines + "\n[[directory]]\nname = \"SUB\"\n\n";
    if (media_capacity != 0) {
        manifest += "[media]\nbase_name = \"PROD\"\ncapacity = " + std::to_string(media_capacity) +
                    "\n[[media.disk]]\nname = \"Disk One\"\nlabel = \"PROD1\"\n"
                    "[[media.disk]]\nname = \"Disk Two\"\nlabel = \"PROD2\"\n\n";
    }
    for (const ProductMember& m : members) {
        const std::string text = content(m.name, m.size);
        const fs::path source = dir / "files" / m.name;
        WriteFile(source, text);
        fs::last_write_time(source, SourceTime());
        b.contents[m.name] = text;
        manifest += "[[file]]\nsource = \"files/" + m.name + "\"\nname = \"" + m.name +
                    "\"\nmethod = \"" + m.method + "\"\n" + m.extra + "\n";
    }
    WriteFile(dir / "prod.toml", manifest);
    std::vector<uint8_t> installer = InstallerStub();
    const auto blank = codec::BlankTrailer().store();
    installer.insert(installer.end(), blank.begin(), blank.end());
    WriteFile(dir / "korvanex", std::string(installer.begin(), installer.end()));
    std::ostringstream out, err;
    pack::PackContext context;
    context.self = dir / "korvanex-pack";
    const fs::path target = media_capacity != 0 ? dir / "set" : dir / "SETUP.EXE";
    const int status = pack::RunPack({"build", (dir / "prod.toml").string(), "-o", target.string(),
                                      "--installer", (dir / "korvanex").string()},
                                     context, out, err);
    EXPECT_EQ(status, pack::kExitOk) << err.str();
    return b;
}

}  // namespace kvx::e2e
