// Finding and checking the file a run starts from on the virtual PC's drives: its trailer
// is read with the DOS file services, as the loader reads it later.
#include "engine/run_file.h"

#include <array>
#include <vector>

#include "core/run.h"
#include "engine/loader.h"
#include "library/codec/package_layout.h"
#include "library/codec/records.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "text/dos_names.h"

namespace kvx {

namespace {

// Files, hidden or not, for the searches of a run file; no directories.
constexpr uint8_t kFileSearchAttributes =
    vpc::kAttrReadOnly | vpc::kAttrHidden | vpc::kAttrSystem | vpc::kAttrArchive;

// Looking for the run file is part of the machine's set-up: the profile's injected faults
// neither hit it nor count its calls.
class WithoutFaults {
  public:
    // Takes the fault list out of the profile for the guard's lifetime. The clear leaves the
    // profile's list empty whatever state the move left it in.
    explicit WithoutFaults(vpc::VirtualPc& pc) : pc_(pc), faults_(std::move(pc.profile.faults)) {
        pc_.profile.faults.clear();
    }
    // Runs on every way out of the scope, early returns included. It replaces the whole list, so
    // faults added to the profile meanwhile are lost, and it drops any DOS error state the search
    // left behind.
    ~WithoutFaults() {
        pc_.profile.faults = std::move(faults_);
        vpc::ClearErrorState(pc_.error);
    }
    // A copy would write the list back a second time, at the end of its own life, over whatever
    // the profile held by then.
    WithoutFaults(const WithoutFaults&) = delete;
    WithoutFaults& operator=(const WithoutFaults&) = delete;

  private:
    vpc::VirtualPc& pc_;
    std::vector<vpc::FaultProfile> faults_;
};

// Named codes get their own words first. Of the rest, those from the critical error offset upwards
// are reported as an unreadable drive, and the others by number.
std::string DosErrorText(uint8_t code) {
    switch (code) {
        case vpc::dos_error::kFileNotFound:
            return "there is no such file";
        case vpc::dos_error::kPathNotFound:
            return "there is no such folder";
        case vpc::dos_error::kInvalidDrive:
            return "the machine has no such drive";
        case vpc::dos_error::kAccessDenied:
            return "access denied";
        default:
            break;
    }
    if (code >= vpc::kCriticalToDosErrorOffset) return "the drive cannot be read";
    return "DOS error " + std::to_string(code);
}

std::string FolderOf(const std::string& dos_path) {
    const size_t slash = dos_path.find_last_of('\\');
    return dos_path.substr(0, slash == 2 ? 3 : slash);
}

// The trailer of an open file, looked for where the loader first looks and then with the
// TrailerScan; nothing when the file has none.
std::optional<codec::PackageTrailer> TrailerOf(vpc::VirtualPc& pc, vpc::DosHandle handle) {
    // Seeking to the end yields the file size, which the trailer readers need because they work
    // back from there.
    const auto end = vpc::DosSeek(pc, handle, 0, vpc::SeekOrigin::End);
    if (!end.ok()) return std::nullopt;
    codec::ByteSource source;
    source.size_bytes = end.value;
    // Each read seeks from the start of the file, so calls may come in any order. The function
    // holds the handle, so it must not be used after the handle is closed.
    source.read_at = [&pc, handle](uint64_t pos, std::span<uint8_t> out) {
        if (!vpc::DosSeek(pc, handle, static_cast<int64_t>(pos), vpc::SeekOrigin::Start).ok())
            return false;
        size_t filled = 0;
        // A DOS read may deliver fewer bytes than asked, so the rest is requested until the span
        // is full. A count of 0 is the end of the file and fails the read; without that test the
        // loop would never end.
        while (filled < out.size()) {
            const auto got = vpc::DosRead(pc, handle, out.subspan(filled));
            if (!got.ok() || got.value == 0) return false;
            filled += got.value;
        }
        return true;
    };
    // The marker is checked as well, because bytes can be read at the usual place in a file that
    // has no trailer there.
    if (auto trailer = codec::ReadTrailerAt(source); trailer && trailer->HasMarker())
        return trailer;
    if (const auto distance = codec::TrailerScan(source)) {
        if (auto trailer = codec::ReadTrailerAt(source, *distance); trailer && trailer->HasMarker())
            return trailer;
    }
    return std::nullopt;
}

// Tells two failures apart: an error means the file did not open, while no error and no trailer
// means it opened but no trailer was found.
struct Opened {
    std::optional<codec::PackageTrailer> trailer;
    uint8_t error = vpc::dos_error::kNone;
};

Opened ReadRunFileTrailer(vpc::VirtualPc& pc, const std::string& dos_path) {
    Opened out;
    const auto handle = vpc::DosOpen(pc, dos_path, vpc::OpenMode::Read);
    if (!handle.ok()) {
        out.error = handle.error;
    } else {
        out.trailer = TrailerOf(pc, handle.value);
        (void)vpc::DosClose(pc, handle.value);
    }
    // The error code is already copied into the result, so the machine's own error state can be
    // reset for the next operation.
    vpc::ClearErrorState(pc.error);
    return out;
}

RunFile ScriptRunFile(const std::string& dos_path) {
    const std::string folder = FolderOf(dos_path);
    const std::string sep = folder.back() == '\\' ? "" : "\\";
    // The installer gets its default name in the script's folder. The filled script path is what
    // later tells the loader to read no trailer from a drive.
    return RunFile{folder + sep + std::string(kDefaultInstallerName), dos_path};
}

}  // namespace

// Turns host text into a full upper-case DOS path, or nothing if it lacks a drive or has a bad
// part. a:dir/x.inf becomes A:\DIR\X.INF: a path without a leading separator is taken from the
// root, not from a current directory.
std::optional<std::string> FullRunPath(std::string_view text) {
    if (text.size() < 3 || !IsAsciiLetter(text[0]) || text[1] != ':') return std::nullopt;
    std::string path = UpperCase(text.substr(0, 2)) + "\\";
    std::string rest(text.substr(2));
    for (char& c : rest)
        if (c == '/') c = '\\';
    // One leading separator is skipped, because the path already starts with the drive and its
    // backslash.
    size_t start = rest.empty() || rest[0] != '\\' ? 0 : 1;
    bool first = true;
    while (true) {
        const size_t slash = rest.find('\\', start);
        const std::string part =
            rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Each part must pass this check, including the empty part that a doubled or trailing
        // separator produces.
        if (!IsDosFileName(part)) return std::nullopt;
        if (!first) path += '\\';
        path += UpperCase(part);
        first = false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

bool IsScriptPath(std::string_view dos_path) {
    // The length is compared first; with a shorter path the subtraction would wrap round and
    // substr would throw.
    return dos_path.size() >= kScriptExtension.size() &&
           EqualNoCase(dos_path.substr(dos_path.size() - kScriptExtension.size()),
                       kScriptExtension);
}

// Returns the run file or a message for the user. A script only has to exist, and its text is not
// read here; any other file must carry a package trailer.
RunFileResult NamedRunFile(vpc::VirtualPc& pc, const std::string& dos_path) {
    const WithoutFaults set_up(pc);
    if (IsScriptPath(dos_path)) {
        vpc::FindRecord record;
        const vpc::DosStatus found = vpc::DosFindFirst(pc, dos_path, kFileSearchAttributes, record);
        vpc::ClearErrorState(pc.error);
        if (!found.ok()) {
            // A search without a match may report that there are no more files; for a single named
            // file this is reworded as a missing file.
            const uint8_t code = found.error == vpc::dos_error::kNoMoreFiles
                                     ? vpc::dos_error::kFileNotFound
                                     : found.error;
            return std::string("cannot run " + dos_path + ": " + DosErrorText(code));
        }
        return ScriptRunFile(dos_path);
    }
    const Opened opened = ReadRunFileTrailer(pc, dos_path);
    if (opened.error != vpc::dos_error::kNone)
        return std::string("cannot run " + dos_path + ": " + DosErrorText(opened.error));
    if (!opened.trailer) {
        return std::string("cannot run " + dos_path +
                           ": it holds no installer package (no package trailer at its end)");
    }
    // The first part file of a diskette set holds the catalogue, and neither a script nor
    // the installer; the set's installer beside it is what runs.
    const codec::PackageTrailer& t = *opened.trailer;
    // Only a trailer with a catalogue but neither script nor library is refused. One without a
    // script but with a library passes, as the loader then looks for an external script.
    if (t.script_pos == 0 && t.library_pos == 0 && t.catalogue_pos != 0) {
        return std::string("cannot run " + dos_path +
                           ": it is the first library part file of a diskette set, not an "
                           "installer; run the set's installer (INSTALL.EXE on its first "
                           "diskette)");
    }
    // The empty script path makes the loader open this file and read its trailer.
    return RunFile{dos_path, ""};
}

// Tries the package first and the scripts after it, so a package holding a script wins over any
// script beside it.
RunFileResult FoundRunFile(vpc::VirtualPc& pc) {
    const WithoutFaults set_up(pc);
    const std::string package(kFoundPackageFile);
    if (vpc::FindDrive(pc, vpc::DriveIndex(package[0])) == nullptr)
        return std::string(
            "nothing to run: the machine has no drive A:; name the file with "
            "--run X:\\FILE");
    const Opened opened = ReadRunFileTrailer(pc, package);
    // Stricter than for a named file: a package without its own script does not count here, and
    // the search for scripts goes on.
    if (opened.trailer && opened.trailer->script_pos != 0) return RunFile{package, ""};

    std::vector<std::string> scripts;
    vpc::FindRecord record;
    const std::string pattern(kFoundScriptPattern);
    for (vpc::DosStatus s = vpc::DosFindFirst(pc, pattern, kFileSearchAttributes, record); s.ok();
         s = vpc::DosFindNext(pc, record)) {
        scripts.push_back(record.name);
    }
    vpc::ClearErrorState(pc.error);
    // The search returns bare names, so the pattern's folder is put in front again. Only a single
    // match is run; with several the user has to choose.
    if (scripts.size() == 1) return ScriptRunFile(FolderOf(pattern) + scripts[0]);
    if (scripts.size() > 1) {
        std::string names;
        for (const std::string& s : scripts) names += (names.empty() ? "" : ", ") + s;
        return std::string("nothing to run: A:\\ holds several scripts (" + names +
                           "); name one with --run A:\\" + scripts[0]);
    }
    // The second wording also covers a package that has a trailer but no script in it.
    const std::string found =
        opened.error != vpc::dos_error::kNone ? "there is none" : "it holds none";
    return std::string("nothing to run: looked for " + package + " holding a package (" + found +
                       ") and for one .INF script in A:\\ (there is none); name the file with "
                       "--run X:\\FILE");
}

// Must come before FindInstallerPath, which reads host_script to decide where the installer lies.
// If the installer cannot be placed, host_script keeps its old value; otherwise an empty script
// path clears it, which selects the trailer of the installer on its drive.
bool UseRunFile(Run& run, const RunFile& file) {
    if (!vpc::PlaceInstaller(run.pc, file.installer_path)) return false;
    run.start.host_script = file.script_path;
    return true;
}

}  // namespace kvx
