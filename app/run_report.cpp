// The run's end told to the host, and the drive folders compared before and after a run.
#include "app/run_report.h"

#include <cstdio>
#include <set>
#include <system_error>

#include "diskimage/fat_image.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"

namespace kvx::app {

namespace fs = std::filesystem;

namespace {

// The JSON names of the ways a run ends.
std::string_view EndName(const RunSummary& s) {
    // Exhausted keys are known from this flag and not from end.kind, so the flag has to be tested
    // before the switch.
    if (s.keys_exhausted) return "key script exhausted";
    switch (s.end.kind) {
        case RunEndKind::ScriptEnd:
            return "script end";
        case RunEndKind::ScriptError:
            return "script error";
        case RunEndKind::FatalReport:
            return "fatal report";
        case RunEndKind::Quit:
            return "quit";
        case RunEndKind::MemoryShortage:
            return "memory shortage";
        case RunEndKind::NoScript:
            return "no script";
        case RunEndKind::SeveralScripts:
            return "several scripts";
    }
    // Reached only for a value outside the listed kinds. The switch has no default, so compilers
    // that check for it can warn when a new kind is not handled.
    return "script end";
}

std::string OnLine(int line) {
    return line > 0 ? " on script line " + std::to_string(line) : std::string();
}

// A JSON string: quotes, backslashes and control characters escaped, and every byte beyond
// ASCII written as \u00XX of its value, so the text is valid JSON whatever the bytes.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            // An escape is six characters and the closing zero makes seven, so the buffer always
            // holds it.
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += JsonString(items[i]);
    }
    return out + "]";
}

void AddFolder(const fs::path& folder, char letter, DriveFiles& files) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // Errors go to ec instead of being thrown. One that stops the walk ends the loop and keeps the
    // files gathered so far; folders without read permission are skipped.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        // Folders are walked through but not recorded, so a new empty folder does not appear as a
        // change.
        if (!it->is_regular_file(entry_ec)) continue;
        const fs::path relative = it->path().lexically_relative(folder);
        std::string dos = std::string(1, letter) + ":";
        // Rebuilds the host path in DOS form. With the medium at /srv/c and letter C, the file
        // /srv/c/dos/edit.com becomes C:\DOS\EDIT.COM.
        for (const fs::path& part : relative) dos += "\\" + UpperCase(part.string());
        FileStamp stamp;
        stamp.size = it->file_size(entry_ec);
        const auto when = it->last_write_time(entry_ec);
        // Counted from the epoch of the file clock, which need not be 1970. That does not matter
        // for folder files, whose stamps are only compared with earlier stamps of the same path.
        stamp.modified_ns = static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
        files[dos] = stamp;
    }
}

// The files of a disk image as the run reads it. A directory whose clusters were listed
// already is not listed again, so a damaged image that names one directory many times
// is read once.
void AddImage(diskimage::FatImage& image, char letter, DriveFiles& files) {
    // A list of directories still to read takes the place of recursion, so deep nesting does not
    // use up the call stack. The empty string is the root.
    std::vector<std::string> directories{""};
    std::set<uint32_t> listed;
    while (!directories.empty()) {
        const std::string directory = directories.back();
        directories.pop_back();
        const auto entries = image.List(directory);
        // A directory that cannot be listed is passed over, and the rest of the image is still
        // read.
        if (!entries) continue;
        for (const diskimage::FatEntry& e : *entries) {
            // The dot entries lead back to directories already being read, and a volume label is
            // not a file.
            if (e.name == "." || e.name == ".." ||
                (e.attributes & diskimage::kAttrVolumeLabel) != 0)
                continue;
            const std::string path = directory.empty() ? e.name : directory + "\\" + e.name;
            if ((e.attributes & diskimage::kAttrDirectory) != 0) {
                // insert reports true only for a cluster not seen before. If two entries both
                // start at cluster 5, only the first is queued.
                if (listed.insert(e.first_cluster).second) directories.push_back(path);
                continue;
            }
            FileStamp stamp;
            stamp.size = e.size_bytes;
            stamp.modified_ns = diskimage::UnixFromDosDateTime(e.stamp) * 1'000'000'000;
            files[std::string(1, letter) + ":\\" + path] = stamp;
        }
    }
}

}  // namespace

DriveSnapshot TakeDriveSnapshot(const vpc::VirtualPc& pc) {
    DriveSnapshot snapshot;
    for (size_t d = 0; d < pc.profile.drives.size(); ++d) {
        const auto& drive = pc.profile.drives[d];
        if (!drive) continue;
        const char letter = static_cast<char>('A' + d);
        // Creates the entry for the letter even when nothing is found, so an empty drive still
        // takes part in the comparison.
        DriveFiles& files = snapshot[letter];
        // All media of a drive go into one map, not just the inserted one, so changes are found on
        // every diskette. Folders are read from the profile, but images from the built machine,
        // where the open image is.
        for (const vpc::MediumProfile& medium : drive->media) {
            if (!medium.folder.empty()) AddFolder(medium.folder, letter, files);
        }
        if (const vpc::Drive* built = vpc::FindDrive(pc, static_cast<int>(d))) {
            for (const vpc::Medium& medium : built->media)
                if (medium.image) AddImage(*medium.image, letter, files);
        }
    }
    return snapshot;
}

std::map<char, DriveChanges> CompareSnapshots(const DriveSnapshot& before,
                                              const DriveSnapshot& after) {
    std::map<char, DriveChanges> changes;
    // Stands in for a drive missing from the earlier snapshot, whose files then all count as
    // created. It is static so the reference taken below stays valid without copying a map.
    static const DriveFiles kNone;
    for (const auto& [letter, files] : after) {
        const auto old = before.find(letter);
        const DriveFiles& was = old == before.end() ? kNone : old->second;
        DriveChanges& c = changes[letter];
        for (const auto& [path, stamp] : files) {
            const auto it = was.find(path);
            if (it == was.end()) {
                c.created.push_back(path);
            } else if (!(it->second == stamp)) {
                c.changed.push_back(path);
            }
        }
        for (const auto& [path, stamp] : was) {
            if (!files.count(path)) c.deleted.push_back(path);
        }
    }
    return changes;
}

std::optional<std::string> EndLine(const RunSummary& s) {
    // No line is added in these cases: the end record does not describe them. A machine that could
    // not be described, for one, has already had its message from DescribeMachine.
    if (!s.ran || s.keys_exhausted) return std::nullopt;
    const RunEndRecord& e = s.end;
    switch (e.kind) {
        case RunEndKind::ScriptEnd:
            return std::nullopt;
        case RunEndKind::ScriptError:
            return "korvanex: the run ended with a script error" + OnLine(e.line) + ": " + e.error;
        case RunEndKind::FatalReport:
            return "korvanex: the run ended with a fatal error report" + OnLine(e.line) + ": " +
                   e.error;
        case RunEndKind::Quit:
            return "korvanex: the run ended because the user quit" + OnLine(e.line);
        case RunEndKind::MemoryShortage:
            return "korvanex: the run ended for want of memory" + OnLine(e.line);
        case RunEndKind::NoScript:
            return "korvanex: no script found: " + e.error +
                   " (put a .INF script beside the installer, or name one on the command line)";
        case RunEndKind::SeveralScripts:
            return std::string(
                "korvanex: several scripts beside the installer and none named; name one on "
                "the command line (as SETUP.INF)");
    }
    return std::nullopt;
}

int StrictStatus(const RunSummary& s) {
    // These statuses already say that the host side ended the run, so they pass through unchanged,
    // as does the script's own exit code below.
    if (!s.ran || s.keys_exhausted) return s.status;
    switch (s.end.kind) {
        case RunEndKind::ScriptEnd:
            return s.status;
        case RunEndKind::ScriptError:
        // A missing or ambiguous script counts as a script error, and a memory shortage as a fatal
        // report, so the seven kinds share three strict codes.
        case RunEndKind::NoScript:
        case RunEndKind::SeveralScripts:
            return kExitStrictScriptError;
        case RunEndKind::FatalReport:
        case RunEndKind::MemoryShortage:
            return kExitStrictFatalReport;
        case RunEndKind::Quit:
            return kExitStrictQuit;
    }
    return s.status;
}

std::string ReportJson(const RunSummary& s) {
    std::string out = "{\n";
    out += "  \"ended\": " + JsonString(EndName(s)) + ",\n";
    out += "  \"exit_status\": " + std::to_string(s.status) + ",\n";
    // With exhausted keys the error is written as null, whatever the end record holds.
    const bool has_error = !s.keys_exhausted && !s.end.error.empty();
    out += "  \"error\": " + (has_error ? JsonString(s.end.error) : std::string("null")) + ",\n";
    out += "  \"line\": " + (s.end.line > 0 ? std::to_string(s.end.line) : std::string("null")) +
           ",\n";
    out += "  \"drives\": {";
    bool first = true;
    for (const auto& [letter, c] : s.changes) {
        // The comma goes before each drive but the first, because JSON allows none after the last.
        // With no drives at all the object closes on the same line, as {}.
        out += first ? "\n" : ",\n";
        first = false;
        out += "    " + JsonString(std::string(1, letter)) +
               ": {\"created\": " + JsonList(c.created) + ", \"changed\": " + JsonList(c.changed) +
               ", \"deleted\": " + JsonList(c.deleted) + "}";
    }
    out += first ? "}\n" : "\n  }\n";
    return out + "}\n";
}

}  // namespace kvx::app
