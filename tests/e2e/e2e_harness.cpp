// Whole-run helpers: temporary folders, the installer stub, headless runs, the screen log.
#include "tests/e2e/e2e_harness.h"
#include "commands/command_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "library/codec/package_layout.h"
#include "platform/vpc/profile.h"
#include "ui/kit/keyscript.h"

namespace kvx::e2e {

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 25;
constexpr size_t kStubBytes = 512;

}  // namespace

TempDir::TempDir() {
    // mkdtemp writes the unique ending over the six X characters in place, so the pattern has to
    // be a string that can be changed. Tests running side by side thus get separate folders.
    std::string pattern = (fs::temp_directory_path() / "korvanex-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    if (keep) return;
    // With an error code remove_all reports trouble without throwing, which matters in a
    // destructor that may run while another exception is under way.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Rows are searched one at a time, so a text that the screen wraps onto a second row is not found
// as a whole.
bool RunOutcome::ScreenHas(const Snapshot& s, std::string_view text) const {
    for (const std::string& row : s.rows) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

const Snapshot* RunOutcome::FindScreen(std::string_view text) const {
    for (const Snapshot& s : snapshots) {
        if (ScreenHas(s, text)) return &s;
    }
    return nullptr;
}

std::vector<uint8_t> InstallerStub() {
    std::vector<uint8_t> bytes(kStubBytes, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

void WriteFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

RunSetup PrepareRun(const fs::path& root) {
    RunSetup setup;
    setup.root = root;
    setup.install_dir = root / "install";
    setup.installer = setup.install_dir / "INSTALL.EXE";
    fs::create_directories(setup.install_dir);
    std::vector<uint8_t> bytes = InstallerStub();
    // The trailer goes at the very end of the file, directly after the 512 bytes of the stub.
    const auto trailer = codec::BlankTrailer().store();
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    WriteFile(setup.installer, std::string(bytes.begin(), bytes.end()));
    return setup;
}

std::vector<Snapshot> ParseScreenLog(const std::string& log) {
    std::vector<Snapshot> out;
    std::istringstream in(log);
    std::string line;
    // The lines are gathered first because the loop must look one line ahead to tell attribute
    // rows from the next header.
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& header = lines[i];
        if (header.rfind("=== screen ", 0) != 0) continue;
        Snapshot s;
        const size_t colon = header.find(':');
        s.number = std::atoi(header.c_str() + 11);
        if (colon != std::string::npos) {
            // Takes what stands between ": " and a four-character tail. In "=== screen 3: key ==="
            // the colon is at 12 and the length is 21, so 21 - 12 - 2 - 4 = 3 characters from
            // position 14 give "key".
            s.why = header.substr(colon + 2, header.size() - colon - 2 - 4);
        }
        // Rows are taken by count and not by content, so a row of the screen that looks like a
        // header is still a row. A log that breaks off gives fewer rows.
        for (int r = 0; r < kRows && i + 1 < lines.size(); ++r) s.rows.push_back(lines[++i]);
        // Attribute rows follow when the log was written with them.
        if (i + 1 < lines.size() && lines[i + 1].rfind("=== screen ", 0) != 0) {
            for (int r = 0; r < kRows && i + 1 < lines.size(); ++r) s.attrs.push_back(lines[++i]);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The variable belongs to the whole process and each call replaces it, so it has to be set just
// before the profile is made from it. Profiles for two roots must be made one after the other.
vpc::MachineProfile DefaultProfile(const RunSetup& setup) {
    // The default machine keeps drive C: below KORVANEX_PREFIX.
    setenv("KORVANEX_PREFIX", setup.root.c_str(), 1);
    return vpc::DefaultMachineProfile(setup.install_dir).value();
}

RunOutcome RunHeadless(const RunSetup& setup) {
    RunOutcome outcome;
    std::ostringstream log;
    std::ostringstream out;
    std::ostringstream err;
    InstallerOptions options;
    options.command_table = CommandTable();
    options.headless = true;
    options.keys = kit::ParseKeyScript(setup.keys).value();
    options.screen_log = &log;
    options.screen_attrs = true;
    options.installer_file = setup.installer;
    options.dos_arguments = setup.args;
    options.out = &out;
    options.err = &err;
    options.before_loop = setup.before_loop;
    options.after_run = setup.after_run;
    options.auto_media = setup.auto_media;
    options.run_file = setup.run_file;
    // An explicit profile wins, then the machine file, then the default machine. A test that wants
    // to alter one fact of the default machine therefore fills setup.profile from DefaultProfile
    // first.
    if (setup.profile) {
        options.profile = setup.profile;
    } else if (!setup.machine_file.empty()) {
        options.machine_file = setup.machine_file;
    } else {
        options.profile = DefaultProfile(setup);
    }
    outcome.status = RunInstaller(options);
    // The options held pointers to the local streams, so their text is copied into the outcome
    // once RunInstaller has returned and before the streams go.
    outcome.out = out.str();
    outcome.err = err.str();
    outcome.screen_log = log.str();
    outcome.snapshots = ParseScreenLog(outcome.screen_log);
    return outcome;
}

}  // namespace kvx::e2e
