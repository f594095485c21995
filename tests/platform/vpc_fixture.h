// Test helpers for the virtual PC: a temporary folder per test, files written into it,
// and a machine built from a profile text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "platform/vpc/error_state.h"
#include "platform/vpc/machine.h"
#include "platform/vpc/profile.h"

namespace kvx::vpc::test {

namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the name has to
        // lie in a writable string.
        std::string templ =
            std::string(base != nullptr && *base ? base : "/tmp") + "/vpc_test_XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        // Resolving symbolic links here gives the tests one fixed spelling of the folder.
        dir_ = fs::canonical(templ);
    }
    void TearDown() override {
        // The error_code overloads keep a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        // Read-only files and folders must be writable again to be removed.
        for (auto it = fs::recursive_directory_iterator(dir_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // The owner's bits are added to those already set, and symbolic links are not
            // followed, so targets outside the folder keep their permissions.
            fs::permissions(it->path(), fs::perms::owner_all,
                            fs::perm_options::add | fs::perm_options::nofollow, ec);
        }
        fs::remove_all(dir_, ec);
    }

    // This only joins the names and does not check that the file exists. An absolute argument
    // would replace the test folder altogether.
    fs::path Path(const std::string& rel) const { return dir_ / rel; }

    void MakeDir(const std::string& rel) const { fs::create_directories(dir_ / rel); }

    void WriteFile(const std::string& rel, const std::string& content) const {
        // Missing parent folders are made along the way, so writing a file is enough to set up a
        // drive's folder.
        fs::create_directories((dir_ / rel).parent_path());
        // An existing file is truncated, and binary mode keeps the bytes as given, so the sizes
        // match the text length.
        std::ofstream out(dir_ / rel, std::ios::binary);
        out << content;
    }

    std::string ReadHostFile(const std::string& rel) const {
        std::ifstream in(dir_ / rel, std::ios::binary);
        // A file that is missing or cannot be opened gives an empty string, the same as an empty
        // file.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path WriteProfile(const std::string& text, const std::string& name = "machine.toml") const {
        // A second machine in the same test overwrites the profile file of the first unless
        // another name is given.
        WriteFile(name, text);
        return dir_ / name;
    }

    // A machine from a profile text; the installer's file lies in installer_rel.
    VirtualPc Machine(const std::string& profile_text,
                      const std::string& installer_rel = "a/INSTALL.EXE") {
        WriteFile(installer_rel, "MZ");
        return CreateVirtualPc(LoadMachineProfile(WriteProfile(profile_text)).value(),
                               Path(installer_rel))
            .value();
    }

    // The machine's set-up result, for tests of a refused machine.
    auto MachineResult(const std::string& profile_text,
                       const std::string& installer_rel = "a/INSTALL.EXE") {
        WriteFile(installer_rel, "MZ");
        return CreateVirtualPc(LoadMachineProfile(WriteProfile(profile_text)).value(),
                               Path(installer_rel));
    }

    fs::path dir_;
};

// A: a floppy with the installer, C: a fixed drive, both below the test folder.
inline const char* kTwoDrives = R"(
[drives.A]
kind = "floppy"
path = "a"
[drives.C]
kind = "fixed"
path = "c"
)";

inline std::vector<std::string> FindAll(VirtualPc& pc, const std::string& pattern, uint8_t mask) {
    std::vector<std::string> names;
    FindRecord rec;
    // The record carries the search from one step to the next. Whatever error comes up ends the
    // loop, so a failed search and one without matches both give an empty or shortened list.
    for (DosStatus st = DosFindFirst(pc, pattern, mask, rec); st.ok(); st = DosFindNext(pc, rec)) {
        names.push_back(rec.name);
    }
    return names;
}

inline std::string ReadAll(VirtualPc& pc, const std::string& path) {
    const auto h = DosOpen(pc, path, OpenMode::Read);
    // The error is returned as text, such as <error 2> for a missing file, so that one comparison
    // covers both outcomes.
    if (!h.ok()) return "<error " + std::to_string(h.error) + ">";
    std::string out;
    uint8_t buf[256];
    for (;;) {
        const auto n = DosRead(pc, h.value, buf);
        // A read error ends the loop just like the end of the file, and what was read so far is
        // returned.
        if (!n.ok() || n.value == 0) break;
        out.append(reinterpret_cast<const char*>(buf), n.value);
    }
    DosClose(pc, h.value);
    return out;
}

// The result is the count that was really written, which can be lower than the length of the text
// on a full disk.
inline DosResult<uint32_t> WriteText(VirtualPc& pc, DosHandle h, const std::string& text) {
    return DosWrite(
        pc, h,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace kvx::vpc::test
