// CREATEFILE, RENAMEFILE, CHANGEDIRECTORYTO, SETFILEATTRTO and FULLPATHTO over the
// guarded file operations.
#include "platform/file_commands.h"

#include <optional>
#include <vector>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace kvx {

namespace {

// The upper bound keeps the later cast to uint8_t lossless: 255 still fits the one attribute byte,
// 256 would wrap to 0.
constexpr int32_t kLargestAttribute = 255;

// The directory part of a path: everything before its last "\"; nothing without one.
std::optional<std::string> DirectoryPart(std::string_view path) {
    // "C:\FILE.TXT" gives "C:", and "\FILE.TXT" gives an empty string that still counts as a
    // directory part. Only a name without any backslash, such as "C:FILE.TXT", gives nothing.
    const size_t at = path.rfind('\\');
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(path.substr(0, at));
}

// Stricter than DirectoryPart: a colon counts as well, so a new name such as "A:NEW.TXT" is
// refused too.
bool HasDirectoryPart(std::string_view name) {
    return name.find_first_of("\\:") != std::string_view::npos;
}

// A directory that already ends in a backslash, such as "C:\", would get a second one here; the
// reduction afterwards removes it, so callers need not check.
std::string Joined(std::string_view directory, std::string_view name) {
    std::string path = std::string(directory) + "\\" + std::string(name);
    ReduceDoubledBackslashes(path);
    return path;
}

// The PATH directories in order, empty ones left out.
std::vector<std::string> PathDirectories(const Run& run) {
    std::vector<std::string> out;
    const std::string path = vpc::EnvironmentString(run.pc, "PATH").value_or("");
    size_t start = 0;
    // The test is <= so that the piece after the last ";" is still taken. With "A;B" the passes
    // start at 0 and 2, then start becomes 4, past the size of 3, and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view piece =
            TrimBlanks(std::string_view(path).substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

}  // namespace

void CreateEmptyFile(Run& run, std::string_view path) {
    GuardedFile file;
    file.name = std::string(path);
    // The create stores the handle in the GuardedFile, and the close needs that same object to
    // find it.
    if (!GuardedFileOp(run, FileOp::Create, file)) ScriptError(run, "creating file");
    if (!GuardedFileOp(run, FileOp::Close, file)) ScriptError(run, "closing created file");
}

void RenameFileTo(Run& run, std::string_view path, std::string_view as_word,
                  std::string_view new_name) {
    if (!SameScriptText(as_word, "AS") && !SameScriptText(as_word, "TO")) {
        ScriptError(run, "incorrect syntax for file renaming");
    }
    const std::optional<std::string> directory = DirectoryPart(path);
    if (!directory) ScriptError(run, "file to rename requires full path");
    if (HasDirectoryPart(new_name)) ScriptError(run, "path not allowed in RenameFile's new name");
    if (!FileExists(run, path)) ScriptError(run, "renaming non-existent file " + std::string(path));
    // The new name is placed in the old file's directory in upper case: "C:\APP\OLD.TXT" renamed
    // to "new.txt" gives "C:\APP\NEW.TXT". The dereference relies on ScriptError having ended the
    // run when there was no directory part.
    const std::string target = Joined(*directory, UpperCase(new_name));
    if (FileExists(run, target)) {
        GuardedFile old;
        old.name = target;
        if (!GuardedFileOp(run, FileOp::Erase, old)) ScriptError(run, "erasing rename file");
    }
    GuardedFile file;
    file.name = std::string(path);
    if (!GuardedRename(run, file, target)) ScriptError(run, "renaming file");
}

void ChangeDirectoryTo(Run& run, std::string_view directory) {
    if (!GuardedChangeDir(run, directory)) ScriptError(run, "changing directory");
}

void SetFileAttributesTo(Run& run, std::string_view attribute, std::string_view for_word,
                         std::string_view path) {
    if (!FileExists(run, path)) ScriptError(run, "file " + std::string(path) + " does not exist");
    if (!DirectoryPart(path)) ScriptError(run, "must specify full path to file");
    if (!SameScriptText(for_word, "FOR")) ScriptError(run, "incorrect syntax");
    const NumberReading bits = ReadNumber(attribute);
    // Blank text is refused by its own test, whatever ReadNumber answers for it. The accepted
    // range is 0 to 255.
    if (!bits.ok() || TrimBlanks(attribute).empty() || bits.value < 0 ||
        bits.value > kLargestAttribute) {
        ScriptError(run, "invalid file attribute");
    }
    (void)vpc::DosSetAttributes(run.pc, path, static_cast<uint8_t>(bits.value));
    // Drops any error the attribute call left behind, so that it cannot be taken for the result of
    // a later operation.
    ClearFileErrorState(run);
}

std::string FullPathTo(Run& run, std::string_view name, bool path_only) {
    if (name.find_first_of("*?") != std::string_view::npos) {
        ScriptError(run, "FullPathTo wildcards not allowed");
    }
    std::vector<std::string> candidates;
    if (!path_only) {
        candidates.emplace_back(name);
        if (vpc::GetDosVersion(run.pc).major >= vpc::kDosWithProgramPath) {
            // The installer's own directory is a candidate only from the DOS version tested above.
            // A bare drive such as "C:" first becomes its root "C:\".
            std::string own = run.start.source_directory;
            if (own.size() == 2) own += '\\';
            candidates.push_back(Joined(own, name));
        }
    }
    for (const std::string& directory : PathDirectories(run))
        candidates.push_back(Joined(directory, name));

    std::string hit;
    for (const std::string& candidate : candidates) {
        if (!candidate.empty() && FileExists(run, candidate)) {
            hit = candidate;
            break;
        }
    }
    if (hit.empty()) return hit;
    // A bare name can only have been found in the current directory of the default drive, which is
    // drive 0 for GuardedGetDir. At a root the join doubles the backslash, which the reduction at
    // the end removes.
    if (!HasDirectoryPart(hit)) {
        const std::string current = GuardedGetDir(run, 0).value_or("");
        hit = current + "\\" + hit;
    }
    // Handles a hit such as "C:.\X.EXE", which comes from a PATH entry "C:.". With C: standing in
    // "C:\WORK", the drive number is 3, the text from position 3 is "\X.EXE", and the result is
    // "C:\WORK\X.EXE". If the directory cannot be read, "C:" takes its place.
    if (hit.size() >= 4 && IsAsciiLetter(hit[0]) && hit[1] == ':' && hit[2] == '.' &&
        hit[3] == '\\') {
        const int drive = UpperAscii(hit[0]) - 'A' + 1;
        hit = GuardedGetDir(run, drive).value_or(hit.substr(0, 2)) + hit.substr(3);
    }
    ReduceDoubledBackslashes(hit);
    return hit;
}

}  // namespace kvx
