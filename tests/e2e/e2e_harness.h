// Helpers for whole runs in tests: a temporary installer folder with a blank-trailer
// installer file, a run through RunInstaller with the headless backend, and the screen
// log taken apart into snapshots.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "platform/vpc/profile.h"

namespace kvx::e2e {

// A temporary folder, removed on destruction unless keep is set.
struct TempDir {
    std::filesystem::path path;
    bool keep = false;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

struct Snapshot {
    int number = 0;
    std::string why;
    std::vector<std::string> rows;   // 25 rows of text (UTF-8)
    std::vector<std::string> attrs;  // 25 rows of two-digit hex attributes
};

struct RunOutcome {
    int status = 0;
    std::string out;
    std::string err;
    std::string screen_log;
    std::vector<Snapshot> snapshots;
    // Whether any row of the snapshot holds the text.
    bool ScreenHas(const Snapshot& s, std::string_view text) const;
    const Snapshot* Last() const { return snapshots.empty() ? nullptr : &snapshots.back(); }
    // The first snapshot that holds the text, or null.
    const Snapshot* FindScreen(std::string_view text) const;
};

struct RunSetup {
    std::filesystem::path root;         // the temporary folder of the run
    std::filesystem::path install_dir;  // root / "install"
    std::filesystem::path installer;    // install_dir / "INSTALL.EXE"
    std::vector<std::string> args;
    std::string keys;                            // key script text
    std::filesystem::path machine_file;          // empty: default machine, C: at root/drive_c
    std::optional<vpc::MachineProfile> profile;  // wins over machine_file
    std::function<void(Run&)> before_loop;
    std::function<void(Run&)> after_run;
    bool auto_media = false;  // --auto-media
    std::string run_file;     // --run X:\FILE; empty: the installer file
};

// Makes root/install with INSTALL.EXE (a few bytes and the blank trailer).
RunSetup PrepareRun(const std::filesystem::path& root);
// Writes text to a file, creating its folders.
void WriteFile(const std::filesystem::path& path, std::string_view text);
std::string ReadFile(const std::filesystem::path& path);
// The default machine for a run: A: the installer's folder, C: at root/drive_c.
vpc::MachineProfile DefaultProfile(const RunSetup& setup);
// Runs the installer headless for the setup.
RunOutcome RunHeadless(const RunSetup& setup);
// Splits a screen log into snapshots.
std::vector<Snapshot> ParseScreenLog(const std::string& log);
// An installer file body without a trailer: "MZ" and padding.
std::vector<uint8_t> InstallerStub();

}  // namespace kvx::e2e
