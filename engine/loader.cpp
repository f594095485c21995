// Script loading from the installer package or an external .INF file: the installer's
// own file, its trailer, the TrailerScan, the scrambled script block or the text file,
// the line-by-line store with its ProgressMarks, and the catalogue.
#include "engine/loader.h"

#include <array>

#include "core/run.h"
#include "core/run_end.h"
#include "engine/load_io.h"
#include "engine/script_store.h"
#include "library/catalogue.h"
#include "library/codec/package_layout.h"
#include "library/codec/records.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "text/ascii.h"
#include "text/cp437.h"
#include "ui/directory_name.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

// DOS before 3.0 cannot tell a program its own path; the installer then looks for these.
constexpr std::string_view kInstallerNameFile = "INSTNAME";
constexpr std::array<std::string_view, 3> kInstallerNames = {"KORVANEX.EXE", "INSTALL.EXE",
                                                             "SETUP.EXE"};

// Builds drive letter, colon, backslash and directory. If DOS can't tell the directory, the result
// is the root of the default drive. In the root the path already ends in a backslash, so a caller
// adding its own must reduce the pair.
std::string CurrentDirectoryPath(Run& run) {
    const int drive = vpc::GetDefaultDrive(run.pc);
    const auto current = vpc::DosGetCurrentDirectory(run.pc, 0);
    std::string path(1, vpc::DriveLetter(drive));
    path += ":\\";
    if (current.ok()) path += current.value;
    return path;
}

// First line of a small text file, or nothing.
std::optional<std::string> FirstLineOf(Run& run, std::string_view path) {
    const auto handle = LoadOpen(run, path);
    if (!handle) return std::nullopt;
    const auto data = LoadReadRest(run, *handle);
    LoadClose(run, *handle);
    if (!data) return std::nullopt;
    std::string line;
    for (uint8_t b : *data) {
        if (b == '\r' || b == '\n' || b == vpc::kTextFileEnd) break;
        line.push_back(static_cast<char>(b));
    }
    return line;
}

// The installer's name on DOS before 3.0, found in the current directory.
std::string OldDosInstallerPath(Run& run) {
    std::string name;
    if (LoadFileExists(run, kInstallerNameFile)) {
        name = FirstLineOf(run, kInstallerNameFile).value_or("");
    }
    if (name.empty()) {
        for (std::string_view candidate : kInstallerNames) {
            if (LoadFileExists(run, candidate)) {
                name = std::string(candidate);
                break;
            }
        }
    }
    if (name.empty()) {
        vpc::FindRecord record;
        name = LoadFindFirst(run, "*.EXE", record).value_or(std::string(kDefaultInstallerName));
    }
    if (name.find('\\') == std::string::npos && name.find(':') == std::string::npos) {
        name = CurrentDirectoryPath(run) + "\\" + name;
    }
    return UpperCase(WithSingleBackslashes(name));
}

struct TrailerRead {
    codec::PackageTrailer trailer;
    uint32_t file_size = 0;
};

// Reads the trailer whose marker text ends distance bytes before the end of the file.
TrailerRead ReadTrailer(Run& run, vpc::DosHandle handle, uint64_t distance) {
    TrailerRead out;
    const auto size = LoadFileSize(run, handle);
    // The code after such checks uses the value at once, so it relies on ScriptError not
    // returning.
    if (!size) ScriptError(run, "unable to seek end of installer");
    out.file_size = *size;
    // The distance counts to the end of the marker text, but the trailer is read from the start of
    // the marker field, which lies one field length earlier. The sum is 64 bits wide and is
    // compared with the size first, so the subtraction below can't wrap.
    const uint64_t back = distance + codec::kTrailerMarkerFieldBytes;
    if (back > *size || !LoadSeek(run, handle, static_cast<uint32_t>(*size - back))) {
        ScriptError(run, "unable to seek end of installer");
    }
    std::array<uint8_t, codec::kPackageTrailerBytes> bytes{};
    const auto got = LoadRead(run, handle, bytes);
    // A trailer cut short by the end of the file is as fatal as a read error, since its fields
    // would be incomplete.
    if (!got || *got != bytes.size()) ScriptError(run, "reading script information");
    out.trailer.load(bytes);
    return out;
}

// What later steps need once the trailer's handle is closed; they reopen the files by path.
struct PackageFacts {
    codec::PackageTrailer trailer;
    uint32_t file_size = 0;
    std::string library_file;  // a *.001 part beside the installer; "" = none
};

// Reading the trailer: the positions, the banner and the library file beside it.
PackageFacts ReadInstallerTrailer(Run& run, uint64_t distance) {
    PackageFacts facts;
    // The program itself, when the host named the script, lies on no drive: its trailer is
    // the blank one.
    const bool on_drive = run.start.host_script.empty();
    std::optional<vpc::DosHandle> handle;
    if (on_drive) {
        handle = LoadOpen(run, run.start.installer_path);
        if (!handle) ScriptError(run, "unable to open installer");
        const TrailerRead read = ReadTrailer(run, *handle, distance);
        facts.trailer = read.trailer;
        facts.file_size = read.file_size;
    } else {
        facts.trailer = codec::BlankTrailer();
    }

    std::string name = run.start.installer_path;
    name = name.substr(
        name.find_last_of("\\:") == std::string::npos ? 0 : name.find_last_of("\\:") + 1);
    run.start.banner = name.substr(0, name.find('.')).substr(0, kMaxBannerChars);

    const std::string directory = DirectoryOf(run.start.installer_path);
    vpc::FindRecord record;
    if (const auto part = LoadFindFirst(
            run, WithSingleBackslashes(directory + "\\*." + codec::PartExtension(1)), record)) {
        if (facts.trailer.library_pos == 0) {
            facts.library_file = WithSingleBackslashes(directory + "\\" + *part);
        }
        if (LoadFindNext(run, record)) {
            ShortMessage(run, "Directory contains multiple library sets!", ShortKind::PressKey);
        }
    }
    if (handle && !LoadClose(run, *handle)) ScriptError(run, "unable to close source");
    return facts;
}

// Does nothing for kNone, so a caller can pass on the result of ReadCatalogue without testing it.
void CatalogueFailure(Run& run, library::CatalogueError error) {
    if (error != library::CatalogueError::kNone) {
        ScriptError(run, library::CatalogueErrorText(error));
    }
}

void ReadCatalogueFrom(Run& run, std::string_view path, const library::CatalogueLocation& where) {
    const auto handle = LoadOpen(run, path);
    if (!handle) CatalogueFailure(run, library::CatalogueError::kUnableToOpenSource);
    const auto size = LoadFileSize(run, *handle);
    if (!size) CatalogueFailure(run, library::CatalogueError::kSeekingPastEndOfFile);
    const codec::ByteSource source = LoadByteSource(run, *handle, *size);
    CatalogueFailure(run, library::ReadCatalogue(source, where, run.catalogue));
}

// Chooses the catalogue's source in order: the library inside the installer, then the *.001 part
// beside it, and otherwise a cleared catalogue. The true or false at the head of the location
// tells the first case from the second.
void ReadLibraryCatalogue(Run& run, const PackageFacts& facts) {
    run.catalogue.installer_path = run.start.installer_path;
    const codec::PackageTrailer& t = facts.trailer;
    if (t.library_pos != 0) {
        ReadCatalogueFrom(run, run.start.installer_path,
                          {true, t.library_pos, t.catalogue_pos, t.records_end});
        return;
    }
    if (!facts.library_file.empty()) {
        const auto handle = LoadOpen(run, facts.library_file);
        if (!handle) ScriptError(run, "unable to open library");
        // The part has a trailer of its own, looked for at the standard distance. A distance found
        // by TrailerScan belongs to the installer and isn't carried over.
        const TrailerRead part = ReadTrailer(run, *handle, codec::kTrailerDistance);
        if (!LoadClose(run, *handle)) ScriptError(run, "unable to close installer");
        ReadCatalogueFrom(run, facts.library_file,
                          {false, part.trailer.library_pos, part.trailer.catalogue_pos,
                           part.trailer.records_end});
        return;
    }
    library::ClearCatalogue(run.catalogue);
}

// Hands the lines to the store, one ProgressMark per 100, up to the EndScript line.
template <typename NextLine>
void StoreLines(Run& run, NextLine next_line) {
    // Ends when the source has no more lines or after EndScript, which is itself stored; lines
    // behind it are never asked for.
    while (true) {
        std::optional<std::string> line = next_line();
        if (!line) break;
        ScriptStore& store = run.store;
        ++store.line_count;
        if (store.line_count % kLinesPerProgressMark == 0) ProgressMark(run);
        // Set before the limit test and StoreLine, so that both run with the line in hand as the
        // current one.
        store.current_line = store.line_count;
        if (store.line_count > kMaxScriptLines) {
            // Keeps the count equal to the lines really stored: the first line over the limit
            // raises it to kMaxScriptLines + 1, and this takes it back, while current_line still
            // names the refused line.
            --store.line_count;  // the line is not stored
            ScriptError(run, "too many script lines");
        }
        StoreLine(run, *line);
        if (SameScriptText(*line, "EndScript")) break;
    }
}

// The scrambled script block of the package, held in a block of the memory budget; nothing
// when the header is not where the trailer says.
std::optional<std::vector<uint8_t>> ReadPackageScript(Run& run, const PackageFacts& facts) {
    const auto handle = LoadOpen(run, run.start.installer_path);
    if (!handle) ScriptError(run, "unable to open script");
    const codec::PackageTrailer& t = facts.trailer;
    // A position at or past the end of the file skips the seek. The header is then read from the
    // start of the newly opened file and the block name test decides, so LoadScript can try
    // another trailer instead of stopping here.
    if (static_cast<uint32_t>(t.script_pos) < facts.file_size &&
        !LoadSeek(run, *handle, static_cast<uint32_t>(t.script_pos))) {
        ScriptError(run, "Unable to seek script position");
    }
    std::array<uint8_t, codec::kScriptHeaderBytes> header{};
    const auto got = LoadRead(run, *handle, header);
    if (!got) ScriptError(run, "reading script header");
    // Passes just the bytes that arrived, so a header cut short is judged by its real length.
    if (!codec::IsBlockHeader(std::span<const uint8_t>(header.data(), *got),
                              codec::kScriptBlockName)) {
        // LoadScript opens the installer again after this answer, so the handle is given up first.
        LoadClose(run, *handle);
        return std::nullopt;
    }
    const auto length = codec::ScriptDataLength(t.script_pos, t.library_pos, facts.file_size);
    // The length comes from the script's position, the library's position and the file size. The
    // upper bound keeps the cast below from losing bits.
    if (!length || *length > UINT32_MAX) ScriptError(run, "reading internal script");
    const uint32_t block_bytes = static_cast<uint32_t>(*length);
    // The budget is charged before the buffer is allocated. StorePackageLines returns the amount
    // by data.size(), so the vector must keep this size until then.
    if (!vpc::TakeMemory(run.pc, block_bytes)) InsufficientMemory(run);
    std::vector<uint8_t> data(block_bytes);
    const auto read = LoadRead(run, *handle, data);
    if (!read) ScriptError(run, "reading script");
    // Fewer bytes than the positions promise is an error, not a shorter script.
    if (*read < block_bytes) ScriptError(run, "reading internal script");
    if (!LoadClose(run, *handle)) ScriptError(run, "unable to close script");
    return data;
}

void StorePackageLines(Run& run, const std::vector<uint8_t>& data) {
    size_t offset = 0;
    StoreLines(run, [&] { return codec::NextScriptLine(data, offset); });
    vpc::GiveBackMemory(run.pc, static_cast<uint32_t>(data.size()));
}

// The lines of an external script file as TextFileLines splits them, read in pieces.
// A UTF-8 line of a script is read up to this many bytes before it becomes CP437 (each
// character of the code page takes at most three bytes in UTF-8).
constexpr size_t kMaxUtf8LineBytes = 3 * kMaxLineChars;

class ScriptFileReader {
  public:
    // line_bytes: the bytes kept of a line; the rest is dropped.
    ScriptFileReader(Run& run, vpc::DosHandle handle, size_t line_bytes)
        : run_(run), handle_(handle), line_bytes_(line_bytes) {}

    std::optional<std::string> NextLine() {
        std::string line;
        bool open_line = false;
        while (const std::optional<char> c = Take()) {
            if (*c == '\r' || *c == '\n') {
                if (*c == '\r' && Peek() == '\n') Take();
                return line;
            }
            if (line.size() < line_bytes_) line.push_back(*c);
            open_line = true;
        }
        if (open_line) return line;
        return std::nullopt;
    }

  private:
    static constexpr size_t kPieceBytes = 4096;

    // The next byte, or nothing at the end of the file or at its end-of-file character.
    std::optional<char> Peek() {
        if (ended_) return std::nullopt;
        if (at_ == filled_) {
            const auto got = LoadRead(run_, handle_, piece_);
            if (!got) ScriptError(run_, "reading script");
            at_ = 0;
            filled_ = *got;
            if (filled_ == 0) {
                ended_ = true;
                return std::nullopt;
            }
        }
        const char c = static_cast<char>(piece_[at_]);
        if (c == vpc::kTextFileEnd) {
            ended_ = true;
            return std::nullopt;
        }
        return c;
    }

    std::optional<char> Take() {
        const std::optional<char> c = Peek();
        if (c) ++at_;
        return c;
    }

    Run& run_;
    vpc::DosHandle handle_;
    size_t line_bytes_;
    std::array<uint8_t, kPieceBytes> piece_{};
    size_t at_ = 0;
    size_t filled_ = 0;
    bool ended_ = false;
};

void PrintBanner(Run& run) {
    for (int i = 0; i < run.settings.version_arguments; ++i) kit::Write(run.screen, " of ");
    kit::WriteLine(run.screen, run.start.banner);
    kit::WriteLine(run.screen, kBannerNotice);
    // Taken after both lines are written, so the saved position is the one following the banner.
    const kit::CursorState now = kit::SaveCursor(run.screen);
    run.start.saved_cursor.col = now.col;
    run.start.saved_cursor.row = now.row;
}

void ReadExternalScript(Run& run) {
    run.start.script_external = true;
    PrintBanner(run);
    const std::string directory = DirectoryOf(run.start.installer_path);
    const std::string pattern = WithSingleBackslashes(run.settings.external_script_name.empty()
                                                          ? directory + "\\*.INF"
                                                          : run.settings.external_script_name);
    vpc::FindRecord record;
    const auto found = LoadFindFirst(run, pattern, record);
    if (!found) {
        RecordRunEnd(run, RunEndKind::NoScript, "unable to find script " + pattern, 0);
        ScriptError(run, "unable to find script " + pattern);
    }
    const std::string path = WithSingleBackslashes(directory + "\\" + *found);
    if (LoadFindNext(run, record)) {
        ShortMessage(run, "Please choose an available script on the command line.",
                     ShortKind::PressKey);
        EndRun(run, RunEndKind::SeveralScripts);
    }
    const auto handle = LoadOpen(run, path);
    if (!handle) ScriptError(run, "unable to open script");
    // Read a piece at a time and split as the store asks, so that a file of any size
    // costs no more than the lines the language lets it store.
    const bool utf8 = run.settings.external_script_utf8;
    ScriptFileReader reader(run, *handle, utf8 ? kMaxUtf8LineBytes : kMaxLineChars);
    StoreLines(run, [&]() -> std::optional<std::string> {
        std::optional<std::string> line = reader.NextLine();
        if (!line || !utf8) return line;
        // A UTF-8 script becomes CP437 line by line, as it is stored.
        const Cp437Conversion converted = Utf8ToCp437(*line);
        if (!converted.ok) {
            run.store.current_line = run.store.line_count + 1;
            const std::string column = " in column " + std::to_string(converted.column);
            ScriptError(run, converted.character == 0
                                 ? "invalid UTF-8" + column
                                 : "character " + CodePointText(converted.character) + column +
                                       " not in code page 437");
        }
        std::string text = converted.bytes;
        if (text.size() > kMaxLineChars) text.resize(kMaxLineChars);
        return text;
    });
    if (!LoadClose(run, *handle)) ScriptError(run, "unable to close script");
}

}  // namespace

// The result has no closing backslash: C:\GAMES\SETUP.EXE gives C:\GAMES, and C:\SETUP.EXE gives
// C:. Without a backslash the drive remains, so C:SETUP.EXE gives C:, and a plain name gives an
// empty string.
std::string DirectoryOf(std::string_view path) {
    const size_t slash = path.find_last_of('\\');
    if (slash == std::string_view::npos) {
        return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2)) : std::string();
    }
    return std::string(path.substr(0, slash));
}

// The lines of a DOS text file: CR LF, LF or CR end a line, Ctrl-Z ends the file, and
// characters beyond 255 in a line are dropped.
std::vector<std::string> TextFileLines(std::span<const uint8_t> data) {
    std::vector<std::string> lines;
    std::string line;
    bool open_line = false;
    for (size_t i = 0; i < data.size(); ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == vpc::kTextFileEnd) break;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
            open_line = false;
            continue;
        }
        if (line.size() < kMaxLineChars) line.push_back(c);
        open_line = true;
    }
    if (open_line) lines.push_back(line);
    return lines;
}

void FindInstallerPath(Run& run) {
    std::string path;
    if (!run.start.host_script.empty()) {
        // This program, in the folder of the script the host named.
        path =
            UpperCase(vpc::InstallerDosPath(run.pc).value_or(std::string(kDefaultInstallerName)));
        run.start.installer_path = path;
        run.catalogue.installer_path = path;
        return;
    }
    if (vpc::GetDosVersion(run.pc).major >= vpc::kDosWithProgramPath) {
        path =
            UpperCase(vpc::InstallerDosPath(run.pc).value_or(std::string(kDefaultInstallerName)));
    } else {
        path = OldDosInstallerPath(run);
    }
    if (path != kDefaultInstallerName && !DirectoryNameCheck(path).empty()) {
        ScriptError(run, "file name " + path + " invalid");
    }
    if (!LoadFileExists(run, path)) path = std::string(kDefaultInstallerName);
    run.start.installer_path = path;
    run.catalogue.installer_path = path;
}

// Makes at most two passes. The first uses the standard trailer distance; if no script header lies
// where that trailer points, TrailerScan looks for another distance and the second pass uses it. A
// second miss is fatal.
void LoadScript(Run& run) {
    uint64_t distance = codec::kTrailerDistance;
    while (true) {
        // Each pass starts from an empty store.
        ClearStore(run.store);
        const PackageFacts facts = ReadInstallerTrailer(run, distance);
        // Position 0 means the package carries no script, so the text file beside it is used.
        if (facts.trailer.script_pos == 0) {
            ReadLibraryCatalogue(run, facts);
            ReadExternalScript(run);
            return;
        }
        // Reached when the package has its own script, which an external one can't replace.
        if (!run.settings.external_script_name.empty()) {
            ScriptError(run, "can't use requested external script");
        }
        if (const auto data = ReadPackageScript(run, facts)) {
            // The catalogue is read before the lines are stored, as in the external case above.
            ReadLibraryCatalogue(run, facts);
            StorePackageLines(run, *data);
            return;
        }
        // Limits the retry: a distance other than the standard one means the scan has already been
        // used.
        if (distance != codec::kTrailerDistance) ScriptError(run, "invalid script header");
        const auto handle = LoadOpen(run, run.start.installer_path);
        if (!handle) ScriptError(run, "unable to open installer");
        const auto size = LoadFileSize(run, *handle);
        if (!size) ScriptError(run, "unable to seek end of installer");
        const auto found = codec::TrailerScan(LoadByteSource(run, *handle, *size));
        LoadClose(run, *handle);
        if (!found) ScriptError(run, "invalid position information");
        // The same distance again would just repeat the pass that failed.
        if (*found == codec::kTrailerDistance) ScriptError(run, "invalid script header");
        distance = *found;
    }
}

}  // namespace kvx
