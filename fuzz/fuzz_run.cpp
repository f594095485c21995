// libFuzzer target for a whole headless run: the input holds a script, a machine profile
// and a key script, separated by lines "%%". The profile's drive folders must lie in the
// run's own folder (others are skipped), programs are dropped, and a run is cut off after
// a bounded number of script lines; the headless clock makes every delay free. An
// internal fault report (an exception nobody foresaw) or any exception that leaves the
// installer is a finding; the ends a script can choose are not.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/installer.h"
#include "library/codec/package_layout.h"
#include "platform/vpc/profile.h"
#include "ui/kit/keyscript.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "\n%%\n";
// Script lines a run may take before it is cut off.
constexpr int kLineBudget = 20'000;

// Thrown by the line hook; not a std::exception, so the installer does not report it as
// a fault.
struct BudgetSpent {};

// The line of the fault report for an exception nobody foresaw, and a word of it.
constexpr std::string_view kFaultLine = "Error number 255 occurred at address ";
constexpr std::string_view kFaultWord = "occurred";

bool Mentions(std::string_view text, std::string_view word) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

int g_lines = 0;

void CountLine(kvx::Run&) {
    if (++g_lines > kLineBudget) throw BudgetSpent{};
}

const fs::path& WorkFolder() {
    static const fs::path folder = [] {
        std::string name = (fs::temp_directory_path() / "fuzz_run.XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(WorkFolder(), ec);
        });
        return fs::path(name);
    }();
    return folder;
}

void Write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path rel = real.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& work = WorkFolder();
    const fs::path root = work / "run";
    std::error_code ec;
    fs::remove_all(root, ec);
    for (const char* folder : {"install", "drive_c", "drive_d", "disk_a", "disk_b"}) {
        fs::create_directories(root / folder);
    }

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t cut = i == 2 ? std::string_view::npos : input.find(kSeparator, at);
        parts[i] =
            input.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
        if (cut == std::string_view::npos) {
            at = input.size();
        } else {
            at = cut + kSeparator.size();
        }
    }

    // The installer: a stub and the blank trailer, so the script is external.
    std::string installer = "MZ";
    const auto blank = kvx::codec::PackageTrailer{}.store();
    installer.append(blank.begin(), blank.end());
    Write(root / "install" / "INSTALL.EXE", installer);
    Write(root / "install" / "SCRIPT.INF", parts[0]);

    kvx::InstallerOptions options;
    options.command_table = kvx::CommandTable();
    options.headless = true;
    options.installer_file = root / "install" / "INSTALL.EXE";
    if (!parts[1].empty()) {
        Write(root / "machine.toml", parts[1]);
        kvx::vpc::ProfileResult profile = kvx::vpc::LoadMachineProfile(root / "machine.toml");
        if (!profile) return 0;
        for (const auto& drive : profile.value().drives) {
            if (!drive) continue;
            for (const auto& medium : drive->media) {
                if (!Inside(root, medium.folder)) return 0;
            }
        }
        options.profile = std::move(profile).value();
        options.profile->programs.clear();
    } else {
        setenv("KORVANEX_PREFIX", root.c_str(), 1);
    }
    kvx::kit::KeyScriptResult keys = kvx::kit::ParseKeyScript(std::string(parts[2]));
    if (!keys) return 0;
    options.keys = std::move(keys).value();
    std::ostringstream log, out, err;
    options.screen_log = &log;
    options.out = &out;
    options.err = &err;
    options.dos_arguments = {"SCRIPT.INF"};
    options.before_loop = [](kvx::Run& run) { run.engine.before_line = CountLine; };
    g_lines = 0;
    int status = 0;
    try {
        status = kvx::RunInstaller(options);
    } catch (const BudgetSpent&) {
        return 0;
    }
    // An exception the installer did not foresee ends in the fault report with 255. A
    // script or key script that writes the report's words itself is no finding.
    if (status == kvx::kUnexpectedFaultNumber && log.str().find(kFaultLine) != std::string::npos &&
        !Mentions(parts[0], kFaultWord) && !Mentions(parts[2], kFaultWord)) {
        std::abort();
    }
    return 0;
}
