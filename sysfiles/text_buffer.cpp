// The TextFileBuffer: loading a file whole, the line and section model, the searches, and
// writing back through a temporary file with a byte-exact backup first.
#include "sysfiles/text_buffer.h"

#include <algorithm>
#include <array>
#include <exception>
#include <span>

#include "core/run.h"
#include "core/run_end.h"
#include "library/copying.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr size_t kReadChunkBytes = 4096;
constexpr std::string_view kTooManyLinesText = "Too many lines in text file.";
constexpr std::string_view kInvalidCodeText = "Invalid position code for file line ";
constexpr std::string_view kExamineDrivePrefix = "Drive ";
constexpr std::string_view kTempExtensions[] = {".$$$", ".$$1", ".$$2", ".$$3", ".$$4",
                                                ".$$5", ".$$6", ".$$7", ".$$8", ".$$9"};

// The separator stays on the end, so a file name can be appended directly: "C:\DOS\A.TXT" gives
// "C:\DOS\", "C:A.TXT" gives "C:", and "A.TXT" gives an empty string.
std::string DirectoryPart(std::string_view path) {
    const size_t at = path.find_last_of("\\:");
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

// An empty part has to be refused here, because searching for an empty string succeeds in every
// text.
bool ContainsNoCase(std::string_view text, std::string_view part) {
    return !part.empty() && UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

// The read-only attribute of a file is lifted while the installer reads or replaces it.
struct Attributes {
    bool exists = false;
    uint8_t bits = 0;
};

// A failed query counts as "does not exist" with no attribute bits. The error state is cleared
// because a missing file is an ordinary answer here, not a failure of the run.
Attributes ReadAttributes(Run& run, const std::string& name) {
    const auto r = vpc::DosGetAttributes(run.pc, name);
    ClearFileErrorState(run);
    return r.ok() ? Attributes{true, r.value} : Attributes{};
}

void SetAttributes(Run& run, const std::string& name, uint8_t bits) {
    vpc::DosSetAttributes(run.pc, name, bits);
    ClearFileErrorState(run);
}

// The examine question: where the system file really is.
std::string AskWhereFileIs(Run& run, const std::string& name) {
    const std::string upper = UpperCase(name);
    // Each pass starts again from the name the caller gave, so a path rejected for an absent drive
    // is not offered back.
    for (;;) {
        MessageLines& lines = run.messages.lines;
        ClearMessageLines(lines);
        lines[1] = " We need to examine the following file. ";
        lines[3] = "    " + FileNamePart(upper);
        lines[5] = " In the unlikely event that the path shown below is not ";
        lines[6] = " correct or the file uses an alias, please change it.  If ";
        lines[7] = " the file does not exist, simply leave the box as it ";
        lines[8] = " was on entry and press the <Enter> key. ";
        MessageWindowSpec spec = PopupMessage(run, MessageKind::Path);
        spec.field_length = kExaminePathFieldChars;
        // The field is filled in beforehand, so pressing Enter without a change returns the name
        // that was passed in.
        std::string answer = upper;
        kit::WindowHandle handle;
        MessageWindow(run, handle, spec, answer);
        const std::string path = UpperCase(TrimBlanks(answer));
        // Only a path with ":" as its second character names a drive. "A:\CONFIG.SYS" gives 'A',
        // while "CONFIG.SYS" gives '\0' and skips both drive checks below.
        const char drive = path.size() >= 2 && path[1] == ':' ? path[0] : '\0';
        if (drive != '\0' && DriveIsAbsent(run, drive)) {
            const std::string question =
                std::string(kExamineDrivePrefix) + drive + " is not present. Try again?";
            // Yes asks for the path again. Another answer drops the typed path and falls back to
            // the name on entry.
            if (ShortMessage(run, question, ShortKind::YesNo) == kYesLetter) continue;
            return upper;
        }
        // The media has to be in place before returning, since LoadTextFile goes on to test
        // whether the file exists.
        if (drive != '\0' && DriveIsRemovable(run, drive)) {
            ShortMessage(run, "Please insert the " + path + " media.", ShortKind::PressKey);
        }
        return path.empty() ? upper : path;
    }
}

// Reads the whole file; the run ends when memory would run short or a read fails.
std::string ReadWholeFile(Run& run, const std::string& name) {
    GuardedFile file;
    file.name = name;
    if (!GuardedTextFileOp(run, FileOp::Open, file)) ScriptError(run, "opening " + name);
    std::string data;
    std::array<uint8_t, kReadChunkBytes> chunk{};
    for (;;) {
        uint32_t actual = 0;
        file.record_bytes = kSmallRecordBytes;
        if (!GuardedBlockRead(run, file, chunk, static_cast<uint32_t>(chunk.size()), actual)) {
            ScriptError(run, "reading " + name);
        }
        // Only a read of zero bytes marks the end of the file; a chunk that is merely short is
        // kept and the loop reads on.
        if (actual == 0) break;
        // The check comes before the append and covers the text so far, the new chunk and the
        // reserve. With 8192 bytes loaded and 4096 just read, the largest free block must be at
        // least 8192 + 4096 + 300 = 12588 bytes.
        if (data.size() + actual + kTextLoadReserveBytes > vpc::LargestFreeBlock(run.pc)) {
            InsufficientMemory(run);
        }
        data.append(reinterpret_cast<const char*>(chunk.data()), actual);
    }
    if (!GuardedTextFileOp(run, FileOp::Close, file)) ScriptError(run, "closing " + name);
    return data;
}

// Splits the bytes into lines that keep their own bytes; a Ctrl-Z ends the text.
void SplitLines(Run& run, const std::string& name, std::string_view data, TextFileBuffer& buffer) {
    // For the bytes "A", CR, LF, "B", Ctrl-Z, "C" the result is line "A" with original "A" CR LF,
    // line "B" with original "B", and a tail of Ctrl-Z and "C". A line end at the very end of the
    // data starts no extra empty line.
    size_t pos = 0;
    while (pos < data.size()) {
        if (data[pos] == kCtrlZ) {
            buffer.tail = std::string(data.substr(pos));
            return;
        }
        size_t end = pos;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n' && data[end] != kCtrlZ) {
            ++end;
        }
        size_t next = end;
        if (next < data.size() && data[next] == '\r') ++next;
        // CR LF, a lone CR and a lone LF each end one line. LF followed by CR is two line ends, so
        // the CR becomes an empty line of its own.
        if (next < data.size() && data[next] == '\n' && (next == end || data[end] == '\r')) ++next;
        // Tested before the line is added, so a file with exactly kMaxTextFileLines lines still
        // loads and the next line ends the run.
        if (buffer.LineCount() >= kMaxTextFileLines) ScriptError(run, "Too many lines in " + name);
        BufferLine line;
        // The text used for searching and editing is cut to the length limit, but original keeps
        // the full bytes. An overlong line is therefore written back whole as long as nobody
        // changes it.
        line.text = std::string(data.substr(pos, std::min(end - pos, kMaxTextFileLineChars)));
        line.original = std::string(data.substr(pos, next - pos));
        buffer.lines.push_back(std::move(line));
        pos = next;
    }
}

// The bytes to write: lines that were not changed as they were read (with a line end
// added where a later line now follows), changed and new lines with CR LF, then the tail.
std::string BufferBytes(const TextFileBuffer& buffer) {
    std::string out;
    const int count = buffer.LineCount();
    for (int n = 1; n <= count; ++n) {
        const BufferLine& line = buffer.lines[static_cast<size_t>(n - 1)];
        // An empty original marks a new or changed line: InsertLine never fills it and SetLineText
        // clears it. SplitLines always stores at least one byte there, even for a blank line, so a
        // loaded line is not mistaken for a new one.
        if (line.original.empty()) {
            out += line.text;
            out += "\r\n";
            continue;
        }
        out += line.original;
        const char last = line.original.back();
        // Without this, a line added after an unterminated last line would run into it. A file
        // holding just "A" with "B" added becomes "A" CR LF "B" CR LF. An unterminated line that
        // is still last stays unterminated.
        if (n < count && last != '\n' && last != '\r') out += "\r\n";
    }
    out += buffer.tail;
    return out;
}

// Shows the message and waits for a key before ending the run. Because it does not return,
// InsertLine needs no exit path after calling it.
[[noreturn]] void EndForBufferLimit(Run& run, std::string_view text) {
    ShortMessage(run, text, ShortKind::PressKey);
    EndRun(run);
}

// The temporary file of a rewrite: closed and removed again when the run ends before it
// was put in place, so nothing of a failed write stays beside the user's file.
class TemporaryFile {
  public:
    // The number of exceptions in flight is noted now, so the destructor can tell unwinding that
    // began later from one already under way.
    TemporaryFile(Run& run, std::string name) : run_(run), exceptions_(std::uncaught_exceptions()) {
        file.name = std::move(name);
    }
    // The handle is closed before the file is erased, and the erase happens only after Created, so
    // a refused create leads to no deletion. During unwinding the I/O result is set back to 0, so
    // that what the cleanup calls leave there does not stay behind.
    ~TemporaryFile() {
        if (placed_) return;
        if (file.handle) vpc::DosClose(run_.pc, *file.handle);
        if (created_) vpc::DosErase(run_.pc, file.name);
        if (std::uncaught_exceptions() > exceptions_) run_.pc.error.io_result = 0;
    }
    // A second copy would close and erase the same file again from its own destructor.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    void Created() { created_ = true; }
    // To be called only once the replacement has succeeded; from then on the destructor leaves
    // everything alone.
    void Placed() { placed_ = true; }
    GuardedFile file;

  private:
    Run& run_;
    int exceptions_ = 0;
    bool created_ = false;
    bool placed_ = false;
};

// For "C:\CONFIG.SYS" the first candidate is "C:\CONFIG.$$$", then "C:\CONFIG.$$1" and so on.
// Names already in use are passed over, never overwritten, and when all are taken the run ends
// before anything is created.
std::string TemporaryNameBeside(Run& run, const std::string& name) {
    std::string base = FileNamePart(name);
    base = base.substr(0, base.find('.'));
    for (std::string_view extension : kTempExtensions) {
        std::string candidate = DirectoryPart(name) + base + std::string(extension);
        if (!FileExists(run, candidate)) return candidate;
    }
    ScriptError(run, "no temporary name for " + name);
}

// The script error texts that differ between callers. The create text is also used when the final
// replacement is refused.
struct ReplaceErrors {
    std::string create;
    std::string close;
};

// Writes the bytes beside the file, commits them, runs before_replace (the backup) and
// then puts the new file in the old one's place in one step.
template <typename BeforeReplace>
void WriteAndReplace(Run& run, const std::string& name, std::string_view bytes,
                     const ReplaceErrors& errors, BeforeReplace before_replace) {
    // Read before anything changes, so the same bits can be put back both after a refused
    // replacement and on the new file.
    const Attributes attributes = ReadAttributes(run, name);
    TemporaryFile temp(run, TemporaryNameBeside(run, name));
    if (!GuardedTextFileOp(run, FileOp::Create, temp.file)) ScriptError(run, errors.create);
    temp.Created();
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
    uint32_t written = 0;
    temp.file.record_bytes = kSmallRecordBytes;
    // Empty content skips the write and leaves the newly created file at zero length.
    if (!data.empty()) {
        if (!GuardedBlockWrite(run, temp.file, data, static_cast<uint32_t>(data.size()), written)) {
            ScriptError(run, "writing " + name);
        }
        // The write call can succeed and still store fewer bytes than asked, which is treated as a
        // full disk.
        if (written < data.size()) ScriptError(run, "not enough disk space to rewrite " + name);
    }
    // The data is committed while the handle is still open, and before the old file is given up.
    // Otherwise a replacement could take effect before the new bytes had reached the disk.
    if (!vpc::DosCommitFile(run.pc, *temp.file.handle).ok()) {
        ClearFileErrorState(run);
        ScriptError(run, "writing " + name);
    }
    if (!GuardedTextFileOp(run, FileOp::Close, temp.file)) ScriptError(run, errors.close);
    // The new content is complete and closed by now, and the original is still untouched. A failed
    // write therefore leaves no backup behind, and a backup that ends the run leaves the user's
    // file as it was.
    before_replace();
    // Read-only is lifted only now, just for the replacement, so the earlier failures need not
    // restore it.
    if (attributes.exists && (attributes.bits & vpc::kAttrReadOnly) != 0) {
        SetAttributes(run, name, static_cast<uint8_t>(attributes.bits & ~vpc::kAttrReadOnly));
    }
    const bool replaced = GuardedService(run, FileOpDescription(FileOp::Create), [&] {
        vpc::DosReplaceFile(run.pc, temp.file.name, name);
    });
    if (!replaced) {
        // ScriptError does not return, so the attributes of the old file have to be restored
        // first.
        if (attributes.exists) SetAttributes(run, name, attributes.bits);
        ScriptError(run, errors.create);
    }
    // The temporary name now belongs to the finished file; without this mark the destructor would
    // still try to erase that name.
    temp.Placed();
    // The whole set of old attribute bits goes onto the new file, not just read-only.
    if (attributes.exists && attributes.bits != 0) SetAttributes(run, name, attributes.bits);
}

// A byte-exact copy of the file under the backup name, in the same directory, with the
// original's date, time and attributes.
void MakeBackup(Run& run, const std::string& name, const std::string& backup) {
    CopyByPattern(run, FileNamePart(name), DirectoryPart(name), DirectoryPart(backup),
                  FileNamePart(backup), true, true);
}

}  // namespace

std::string FileNamePart(std::string_view path) {
    const size_t at = path.find_last_of("\\:");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// The test runs one way: the name "C:\CONFIG.SYS" contains the path "CONFIG.SYS" and matches, but
// the name "CONFIG.SYS" does not contain the path "C:\CONFIG.SYS". The paths are tried in order
// and the first match decides.
std::optional<SystemFile> SystemFileOf(const Run& run, std::string_view name) {
    const std::string form = ComparisonForm(name);
    const auto holds = [&](const std::string& path) {
        // A path that is not set must be skipped, since an empty string would be found in every
        // name.
        return !path.empty() && form.find(UpperCase(path)) != std::string::npos;
    };
    if (holds(run.system.config_sys_path)) return SystemFile::ConfigSys;
    if (holds(run.system.autoexec_bat_path)) return SystemFile::AutoexecBat;
    if (holds(run.system.win_ini_name)) return SystemFile::WinIni;
    return std::nullopt;
}

bool LoadTextFile(Run& run, std::string& name) {
    SysFilesState& state = run.sysfiles;
    // Decided before the question below, because the user's answer may be a path that no longer
    // contains the recorded one.
    const std::optional<SystemFile> system_file = SystemFileOf(run, name);
    FreeTextFile(state.buffer);
    // The question comes at most once for each system file, as examined is set below. Names with
    // ".EXM", the example files, are never asked about.
    if (system_file && state.confirmation && !FileRecord(state, *system_file).examined &&
        !ContainsNoCase(name, ".EXM")) {
        name = AskWhereFileIs(run, name);
    }
    // The recorded path follows the name even when no question was asked. Loading "C:\CONFIG.SYS"
    // while "CONFIG.SYS" is recorded makes the full path the recorded one, and later SystemFileOf
    // calls compare with that.
    if (system_file) {
        switch (*system_file) {
            case SystemFile::ConfigSys:
                run.system.config_sys_path = name;
                break;
            case SystemFile::AutoexecBat:
                run.system.autoexec_bat_path = name;
                run.files_modified.autoexec_bat_path = name;
                break;
            case SystemFile::WinIni:
                run.system.win_ini_name = name;
                break;
        }
        FileRecord(state, *system_file).examined = true;
    }
    state.buffer.name = name;
    // The buffer already carries the name but has no lines, so lines can be inserted and a later
    // save creates the file.
    if (!FileExists(run, name)) return true;

    const std::string data = ReadFileBytes(run, name);
    SplitLines(run, name, data, state.buffer);
    FindSections(state.buffer);
    return true;
}

void FreeTextFile(TextFileBuffer& buffer) {
    buffer = TextFileBuffer{};
}

// Line numbers count from 1. For the lines "a", "[x]", "b", "[y]" preamble_end is 1, section "[x]"
// covers 2 to 3 and "[y]" covers 4 to 4. With no header at all, preamble_end stays 0 however many
// lines there are.
void FindSections(TextFileBuffer& buffer) {
    buffer.sections.clear();
    buffer.preamble_end = 0;
    for (int n = 1; n <= buffer.LineCount(); ++n) {
        const std::string_view trimmed = TrimBlanks(buffer.lines[static_cast<size_t>(n - 1)].text);
        const size_t close = trimmed.find(']');
        if (trimmed.empty() || trimmed.front() != '[' || close == std::string_view::npos) continue;
        if (buffer.sections.empty()) {
            buffer.preamble_end = n - 1;
        } else {
            buffer.sections.back().last_line = n - 1;
        }
        SectionRecord record;
        record.number = static_cast<uint8_t>(buffer.sections.size() + 1);
        // Text after the closing bracket is not part of the header: "[x] ; note" is recorded as
        // "[x]".
        record.header = std::string(trimmed.substr(0, std::min(close + 1, kMaxSectionHeaderChars)));
        record.first_line = n;
        buffer.sections.push_back(std::move(record));
    }
    if (!buffer.sections.empty()) buffer.sections.back().last_line = buffer.LineCount();
}

// The section records keep their old line numbers here; ShiftSections is the routine that adjusts
// them.
void InsertLine(Run& run, std::string_view text, char code, int n) {
    TextFileBuffer& buffer = run.sysfiles.buffer;
    if (code != 'B' && code != 'E' && code != 'L') {
        EndForBufferLimit(run, std::string(kInvalidCodeText) + '"' + code + '"');
    }
    if (buffer.LineCount() + 1 > kMaxTextFileLines) EndForBufferLimit(run, kTooManyLinesText);
    BufferLine line;
    line.text = std::string(text.substr(0, kMaxTextFileLineChars));
    size_t at = 0;
    if (code == 'E') at = buffer.lines.size();
    // A number out of range is moved to the nearest end. With five lines, n = 9 becomes 6 and
    // inserts at index 5, after the last line; n = 0 becomes 1 and inserts before the first.
    if (code == 'L') at = static_cast<size_t>(std::clamp(n, 1, buffer.LineCount() + 1) - 1);
    buffer.lines.insert(buffer.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// As with InsertLine, the section records are not adjusted here. A number below 1 is refused as
// well.
void RemoveLine(Run& run, int n) {
    TextFileBuffer& buffer = run.sysfiles.buffer;
    if (n > buffer.LineCount() || n < 1) ScriptError(run, "deletion of non-existent line");
    buffer.lines.erase(buffer.lines.begin() + (n - 1));
}

// A number out of range is ignored. Clearing original is what makes BufferBytes write the new text
// instead of the bytes that were read.
void SetLineText(TextFileBuffer& buffer, int n, std::string_view text) {
    if (n < 1 || n > buffer.LineCount()) return;
    BufferLine& line = buffer.lines[static_cast<size_t>(n - 1)];
    line.text = std::string(text.substr(0, kMaxTextFileLineChars));
    line.original.clear();
}

std::string LineOf(const TextFileBuffer& buffer, int n) {
    if (n < 1 || n > buffer.LineCount()) return {};
    return buffer.lines[static_cast<size_t>(n - 1)].text;
}

// Case and surrounding blanks do not matter. When a header occurs twice, the first section is the
// one found.
std::optional<size_t> FindSection(const TextFileBuffer& buffer, std::string_view header) {
    const std::string wanted = ComparisonForm(header);
    if (wanted == "[]") return std::nullopt;
    for (size_t i = 0; i < buffer.sections.size(); ++i) {
        if (ComparisonForm(buffer.sections[i].header) == wanted) return i;
    }
    return std::nullopt;
}

void ShiftSections(TextFileBuffer& buffer, int position, bool inserted) {
    if (buffer.sections.empty()) return;
    const int step = inserted ? 1 : -1;
    for (SectionRecord& s : buffer.sections) {
        const bool moves = inserted ? s.first_line >= position : s.first_line > position;
        if (moves) {
            s.first_line += step;
            s.last_line += step;
        } else if (inserted ? s.last_line >= position - 1 : s.last_line >= position) {
            s.last_line += step;
        }
    }
    // A line inserted at the first header's position lands above that header and so belongs to the
    // preamble, hence the + 1.
    if (inserted && position <= buffer.preamble_end + 1) ++buffer.preamble_end;
    if (!inserted && position <= buffer.preamble_end) --buffer.preamble_end;
}

// "(device=, himem)" gives "DEVICE=", "HIMEM" and an empty third text. Without the parenthesis a
// comma is ordinary text, so "a,b" stays the single text "A,B".
SearchTexts SearchParts(std::string_view argument) {
    SearchTexts texts{};
    std::string_view text = TrimBlanks(argument);
    if (text.empty() || text.front() != '(') {
        texts[0] = UpperCase(text);
        return texts;
    }
    // The texts stand between the parenthesis and the first ")", separated by commas.
    text.remove_prefix(1);
    // With no ")" the rest of the argument is taken.
    text = text.substr(0, text.find(')'));
    for (std::string& part : texts) {
        const size_t comma = text.find(',');
        part = UpperCase(TrimBlanks(text.substr(0, comma)));
        // The loop also stops when its three places are full, so further texts are dropped.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return texts;
}

// The texts must be upper case already, as SearchParts makes them, because only the line is
// converted here. For "REM DEVICE=HIMEM.SYS" and text 1 "DEVICE=", the text is found but not at
// the start, so the result is include_disabled.
bool LineMatches(std::string_view line, const SearchTexts& texts, bool include_disabled) {
    const std::string form = ComparisonForm(line);
    bool any = false;
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        any = true;
        if (form.find(text) == std::string::npos) return false;
    }
    // With all texts empty nothing was asked for, and the line must not count as a match.
    if (!any) return false;
    const bool disabled = !texts[0].empty() && !form.starts_with(texts[0]);
    return !disabled || include_disabled;
}

int LastMatchingLine(const TextFileBuffer& buffer, const SearchTexts& texts, bool include_disabled,
                     int first, int last) {
    // Both bounds are limited to the lines that exist, and an empty range gives 0. Searching
    // backwards makes the first hit the last match.
    last = std::min(last, buffer.LineCount());
    for (int n = last; n >= std::max(first, 1); --n) {
        if (LineMatches(buffer.lines[static_cast<size_t>(n - 1)].text, texts, include_disabled))
            return n;
    }
    return 0;
}

// Only the first "=" separates name and value, so "X=A=B" gives "A=B". Each later setting replaces
// the earlier one, even with an empty value: "X=1" followed by "X=" gives an empty string, the
// same result as no setting at all.
std::string SettingFor(const TextFileBuffer& buffer, std::string_view name) {
    const std::string wanted = ComparisonForm(name);
    std::string result;
    for (const BufferLine& line : buffer.lines) {
        const size_t equals = line.text.find('=');
        if (equals == std::string::npos) continue;
        if (ComparisonForm(line.text.substr(0, equals)) != wanted) continue;
        std::string_view value = std::string_view(line.text).substr(equals + 1);
        // The cast matters where char is signed: characters from 0x80 up would be negative there
        // and be stripped as if they were blanks.
        while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ')
            value.remove_prefix(1);
        while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ')
            value.remove_suffix(1);
        result = std::string(value);
    }
    return result;
}

bool IsPathLine(std::string_view line) {
    static constexpr std::array<std::string_view, 7> kForms = {
        "PATH ", "PATH=", "@PATH ", "SET PATH =", "@SET PATH =", "SET PATH=", "@SET PATH="};
    // Blank runs are already reduced, so the forms need only cover one blank or none before "=".
    // "PATHEXT=" is not taken, since "PATH" must be followed by a blank or "=".
    const std::string form = ComparisonForm(line);
    return std::any_of(kForms.begin(), kForms.end(),
                       [&](std::string_view f) { return form.starts_with(f); });
}

int PathLineNumber(const TextFileBuffer& buffer) {
    for (int n = buffer.LineCount(); n >= 1; --n) {
        if (IsPathLine(buffer.lines[static_cast<size_t>(n - 1)].text)) return n;
    }
    return 0;
}

std::string BackupName(Run& run, std::string_view name) {
    std::string base = FileNamePart(name);
    base = base.substr(0, base.find('.'));
    // The directory part usually ends in "\" already, so the added one is doubled and has to be
    // reduced: "C:\" + "\" + "CONFIG" becomes "C:\CONFIG". For "C:CONFIG.SYS" the added one gives
    // "C:\CONFIG".
    std::string stem = DirectoryPart(name) + "\\" + base;
    while (stem.find("\\\\") != std::string::npos) stem.erase(stem.find("\\\\"), 1);
    // The .BAK name is returned whether or not such a file exists; only the numbered names are
    // tested.
    if (run.sysfiles.backup_mode == BackupMode::Bak) return stem + ".BAK";
    for (int number = 1; number <= kLastSequentialBackup; ++number) {
        std::string digits = std::to_string(number);
        // Numbers are padded to two digits: 1 gives ".01", 12 gives ".12" and 100 gives ".100".
        if (digits.size() < 2) digits.insert(0, 1, '0');
        std::string candidate = stem + "." + digits;
        if (!FileExists(run, candidate)) return candidate;
    }
    ScriptError(run, "no backup name left for " + std::string(name));
}

namespace {

ReplaceErrors TextFileErrors(const std::string& name) {
    return {"creating/recreating " + name, "closing " + name};
}

}  // namespace

// Makes no backup and leaves the buffer loaded, unlike SaveTextFile.
void WriteTextFile(Run& run, const std::string& name) {
    WriteAndReplace(run, name, BufferBytes(run.sysfiles.buffer), TextFileErrors(name), [] {});
}

std::string ReadFileBytes(Run& run, const std::string& name) {
    const Attributes attributes = ReadAttributes(run, name);
    const bool read_only = (attributes.bits & vpc::kAttrReadOnly) != 0;
    if (read_only) {
        // Only the read-only bit is lifted for the read; the full set of bits is put back
        // afterwards.
        SetAttributes(run, name, static_cast<uint8_t>(attributes.bits & ~vpc::kAttrReadOnly));
    }
    std::string data = ReadWholeFile(run, name);
    if (read_only) SetAttributes(run, name, attributes.bits);
    return data;
}

void ReplaceFileBytes(Run& run, const std::string& name, std::string_view bytes,
                      std::string_view create_error, std::string_view close_error) {
    WriteAndReplace(run, name, bytes,
                    ReplaceErrors{std::string(create_error), std::string(close_error)}, [] {});
}

void SaveTextFile(Run& run, bool modified, std::string& backup_name, std::string& backup_path,
                  const std::string& name, bool& backup_done, bool backups_wanted) {
    if (modified) {
        // The backup keeps the user's original. A file that did not exist has none, and a
        // later block of the run must not back up what the installer wrote itself.
        const bool first = !backup_done && backups_wanted;
        const bool backup = first && FileExists(run, name);
        // Chosen before the write starts, so running out of backup names ends the run before a
        // temporary file exists.
        const std::string backup_file = backup ? BackupName(run, name) : std::string();
        WriteAndReplace(run, name, BufferBytes(run.sysfiles.buffer), TextFileErrors(name), [&] {
            if (!backup) return;
            MakeBackup(run, name, backup_file);
            // The names are handed back only after the copy has returned, so they are left
            // unchanged when no backup was made.
            backup_name = FileNamePart(backup_file);
            backup_path = backup_file;
        });
        // Set only after the file has been replaced, and also when there was no file to back up.
        // With backups not wanted it stays as it was.
        if (first) backup_done = true;
    }
    // Freed in both cases, so edits are dropped when modified is false.
    FreeTextFile(run.sysfiles.buffer);
}

}  // namespace kvx
