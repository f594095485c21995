// The installation loop. One Installer lives for one InstallQueue; it holds the library
// file, the output file and the buffer accounting of the load in fixed members, so
// nothing is allocated per member while files are installed beyond the path texts.
// Invariants: the buffers of a load hold consecutive members in catalogue order, each
// starting in a fresh buffer; every entry before the reader's has its data complete in
// the load; at most one destination file is incomplete at a time (the writer's entry).
#include "library/install.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "core/run.h"
#include "core/run_end.h"
#include "library/catalogue.h"
#include "library/copying.h"
#include "library/extraction.h"
#include "library/media.h"
#include "library/progress.h"
#include "library/queue.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx::library {

namespace {

constexpr uint8_t kAllInquiryBits = 0xF0;
constexpr uint8_t kAskBeforeReplacing = 0x80;
constexpr size_t kMaxDestinationPathChars = 80;
// What the retry question of putting a complete file in place names.
constexpr std::string_view kPlacingFileText = "putting a file in place";

bool Yes(uint8_t answer) {
    return answer == kYesLetter;
}

std::string ParentOf(std::string_view path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

class Installer {
  public:
    Installer(Run& run, const InstallOptions& options)
        : run_(run), opt_(options), cat_(run.catalogue), ex_(run.extraction) {}

    void Install();
    // The run is ending inside the installation: the incomplete file goes, the library
    // is closed. Only DOS services that cannot ask or end the run are used here.
    void Abandon() noexcept;

  private:
    void Pass();
    void ReadEntry(FileEntry& e);
    void ReadMemberData(FileEntry& e);
    void NextPart();
    void WriteBuffered(bool last_piece_complete);
    bool WriteEntry(FileEntry& e, uint8_t& done, bool last_piece_complete);
    bool WritePiece(FileEntry& e, size_t produced);
    void FinishFile(FileEntry& e);

    void OpenLibraryPart(uint8_t n);
    void ReopenLibrary();
    void CloseLibrary(std::string_view error);
    bool LibraryOpen() const { return library_.handle.has_value(); }
    uint32_t DataLeft() const;
    char SourceDrive() const;

    codec::DirectoryRecord* DestinationPath(FileEntry& e);
    bool DecideReplacement(FileEntry& e);
    bool Skip(FileEntry& e);
    void UnrecognizedCode(std::string_view text);
    bool SharedDrive();
    void EnsureDestinationDiskette(FileEntry& e);
    void EnsureDirectory(codec::DirectoryRecord* record, const std::string& directory);
    void FirstWriteCheck();
    void CreateOutput(FileEntry& e);
    void CloseOutput();
    void ReopenOutput();
    void DiscardPartial(FileEntry& e);
    bool DestinationDisketteIn();
    void NextWriter() {
        ++writer_entry_;
        member_bytes_written_ = 0;
    }
    void Progress(uint32_t file_done, uint32_t file_total) {
        if (opt_.quietly) return;
        const ProgressState& p = run_.install.progress;
        UpdateProgress(run_, file_done, file_total, p.queue_done_bytes, p.queue_total_bytes);
    }

    Run& run_;
    const InstallOptions& opt_;
    LibraryCatalogue& cat_;
    ExtractionState& ex_;

    bool all_media_ = false;
    bool more_passes_ = false;
    uint32_t reader_entry_ = 0;
    uint32_t writer_entry_ = 1;
    uint8_t buffers_used_ = 0;
    std::array<uint16_t, kMaxInputBuffers> buffer_fill_{};
    uint32_t member_bytes_read_ = 0;
    uint32_t member_bytes_written_ = 0;
    uint8_t source_media_count_ = 0;
    bool member_finished_ = false;  // the decoder reported the end of the current member

    GuardedFile library_;
    uint8_t current_part_ = 0;
    uint32_t part_size_ = 0;
    uint32_t library_pos_ = 0;
    char library_drive_ = '\0';

    GuardedFile output_;
    // The last destination directory completed, and what it was completed from.
    struct DirectoryMemo {
        bool valid = false;
        const codec::DirectoryRecord* record = nullptr;
        std::string text;
        std::string installation_directory;
        char installation_drive = '\0';
        std::string directory;
    };
    DirectoryMemo directory_memo_;
    std::string directory_;  // the entry's destination directory
    std::string dest_path_;
    char dest_drive_ = '\0';
    std::string output_path_;     // the temporary name, or dest_path_ when written in place
    bool in_place_ = false;       // written under its own name (no temporary one)
    bool replacing_ = false;      // an existing file is replaced when the new one is complete
    uint32_t checked_entry_ = 0;  // the entry whose destination DecideReplacement looked for
    bool checked_exists_ = false;
    uint32_t partial_entry_ = 0;     // the entry whose file is incomplete, 0 = none
    uint32_t abandoned_entry_ = 0;   // the entry whose transfer the user gave up
    std::string ensured_directory_;  // exists on the destination diskette in the drive
    std::array<bool, kDriveLetters> drive_checked_{};
};

// ---- the library file ----

char Installer::SourceDrive() const {
    const char from = run_.vars.install_from_drive;
    return from != kUndefinedSourceDrive ? from : library_drive_;
}

void Installer::OpenLibraryPart(uint8_t n) {
    if (LibraryOpen()) CloseLibrary(kOpeningArchiveError);
    std::string name = n >= 1 ? LibraryPartName(cat_, n) : cat_.installer_path;
    ReduceDoubledBackslashes(name);
    library_drive_ = name.empty() ? '\0' : UpperAscii(name[0]);
    if (!FileExists(run_, name))
        PromptForMedia(run_, library_drive_, false, run_.media.current_source, true);
    current_part_ = n;
    library_.name = name;
    library_.record_bytes = kSmallRecordBytes;
    library_.open_mode = vpc::OpenMode::Read;
    if (!GuardedFileOp(run_, FileOp::OpenRecord1, library_))
        ScriptError(run_, kOpeningArchiveError);
    const auto end = vpc::DosSeek(run_.pc, *library_.handle, 0, vpc::SeekOrigin::End);
    part_size_ = end.ok() ? end.value : 0;
    vpc::DosSeek(run_.pc, *library_.handle, 0, vpc::SeekOrigin::Start);
    ClearFileErrorState(run_);
    library_pos_ = 0;
}

// After the library file was closed for a diskette change: the same part, at the same
// position.
void Installer::ReopenLibrary() {
    const uint32_t pos = library_pos_;
    OpenLibraryPart(current_part_);
    if (!GuardedSeek(run_, library_, pos)) ScriptError(run_, kReseekingInputError);
    library_pos_ = pos;
}

void Installer::CloseLibrary(std::string_view error) {
    if (!LibraryOpen()) return;
    if (!GuardedFileOp(run_, FileOp::Close, library_)) ScriptError(run_, error);
}

// The library's data ends where the catalogue begins in the package and in part 001, and
// at the end of the file in the later parts.
uint32_t Installer::DataLeft() const {
    const uint32_t end = current_part_ <= 1 ? cat_.catalogue_pos : part_size_;
    return end > library_pos_ ? end - library_pos_ : 0;
}

// ---- destination ----

codec::DirectoryRecord* Installer::DestinationPath(FileEntry& e) {
    const uint16_t number =
        (e.queued_directory != 0 ? e.queued_directory : e.record.directory_number) & 0xFF;
    codec::DirectoryRecord* record = nullptr;
    if (number != 0) {
        record = DirectoryByNumber(cat_, number);
        if (record == nullptr) {
            ShortMessage(run_, kDirectoryNameProblemText, ShortKind::PressKey);
            EndRun(run_);
        }
    } else if (run_.vars.installation_directory.empty()) {
        ScriptError(run_, kUndefinedInstallationDirectoryError);
    }
    // No script line runs while files are installed: the same text with the same
    // installation directory completes as it did for the file before (a text is stored
    // back completed, so from the second file of a directory on it is known).
    const std::string& text = record != nullptr ? record->name : run_.vars.installation_directory;
    DirectoryMemo& memo = directory_memo_;
    const bool known = memo.valid && memo.record == record && memo.text == text &&
                       memo.installation_directory == run_.vars.installation_directory &&
                       memo.installation_drive == run_.vars.installation_drive;
    if (!known) {
        memo.valid = true;
        memo.record = record;
        memo.text = text;
        memo.installation_directory = run_.vars.installation_directory;
        memo.installation_drive = run_.vars.installation_drive;
        directory_ = text;
        if (record != nullptr) {
            if (run_.engine.expand_text != nullptr) run_.engine.expand_text(run_, directory_);
            ReduceDoubledBackslashes(directory_);
        }
        CompleteDirectory(run_, directory_);
        memo.directory = directory_;
        if (record != nullptr) {
            record->name = directory_;
        } else {
            SetInstallationDirectory(run_.vars, directory_);
        }
    } else {
        // The text and the variable are what the last completion left: storing it again
        // would change nothing.
        directory_ = memo.directory;
    }
    // The path: the directory, a backslash and the name, doubled backslashes reduced, upper
    // case without surrounding blanks, at most kMaxDestinationPathChars.
    std::string& path = dest_path_;
    path = directory_;
    path += '\\';
    path += e.record.name;
    if (path.find("\\\\") != std::string::npos) ReduceDoubledBackslashes(path);
    const std::string_view trimmed = TrimBlanks(path);
    const size_t lead = static_cast<size_t>(trimmed.data() - path.data());
    const size_t length = trimmed.size();
    path.erase(0, lead);
    path.resize(length);
    for (char& c : path) c = UpperAscii(c);
    if (path.size() > kMaxDestinationPathChars) path.resize(kMaxDestinationPathChars);
    dest_drive_ = dest_path_.empty() ? '\0' : UpperAscii(dest_path_[0]);
    run_.install.destination_drive = dest_drive_;
    return record;
}

bool Installer::Skip(FileEntry& e) {
    e.record.queued_handling = 0;
    run_.drives.queue_changed = true;
    return false;
}

// The library is closed and the user asked to confirm quitting; when the user declines,
// the file is kept as it is and the library is opened again where it is needed.
void Installer::UnrecognizedCode(std::string_view text) {
    ShortMessage(run_, text, ShortKind::PressKey);
    CloseLibrary(kClosingLibraryFileError);
    AskQuit(run_);
}

// DecideReplacement: whether the entry's file is written over an existing one. A file
// that is skipped is left unchanged and counts as done.
bool Installer::DecideReplacement(FileEntry& e) {
    if ((e.extract_state & kDecidedHalf) != 0) return true;
    e.extract_state |= kDecidedHalf;
    if ((e.extract_state & kCreatedHalf) != 0) return true;
    checked_entry_ = e.entry_number;
    checked_exists_ = FileExists(run_, dest_path_);
    if (!checked_exists_) return true;

    const uint8_t handling = e.record.queued_handling;
    const uint8_t code = handling & codec::kReplacementCodeMask;
    if (code == codec::kReplaceIfNewer) {
        GuardedFile existing;
        existing.name = dest_path_;
        existing.record_bytes = kSmallRecordBytes;
        existing.open_mode = vpc::OpenMode::Read;
        if (!GuardedFileOp(run_, FileOp::OpenRecord1, existing))
            ScriptError(run_, kGettingTimeError);
        const auto stamp = vpc::DosGetFileDateTime(run_.pc, *existing.handle);
        ClearFileErrorState(run_);
        if (!GuardedFileOp(run_, FileOp::Close, existing))
            ScriptError(run_, kClosingExtractedError);
        const auto packed = [](uint16_t date, uint16_t time) {
            return static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | time);
        };
        const bool newer = packed(e.record.dos_date, e.record.dos_time) >
                           packed(stamp.value.date, stamp.value.time);
        if (!newer) return Skip(e);
    } else if (code == codec::kKeepExisting) {
        return Skip(e);
    } else if (code != codec::kReplaceAlways) {
        UnrecognizedCode(kUnrecognizedReplacementText);
        return Skip(e);
    }

    const uint8_t inquiry = run_.install.replacement_inquiry ? (handling & kAllInquiryBits) : 0;
    if (inquiry == kAskBeforeReplacing) {
        MessageLines& lines = run_.messages.lines;
        ClearMessageLines(lines);
        lines[1] = ".cFile " + dest_path_ + " is already present. ";
        lines[2] = code == codec::kReplaceIfNewer ? ".cShall we replace it with a newer version? "
                                                  : ".cShall we replace it? ";
        MessageWindowSpec spec = PopupMessage(run_, MessageKind::YesNo);
        spec.attr = run_.screen_settings.attention_attr;
        kit::WindowHandle handle;
        std::string answer;
        MessageWindow(run_, handle, spec, answer);
        if (answer.empty() || !Yes(static_cast<uint8_t>(answer[0]))) return Skip(e);
    } else if (inquiry != 0) {
        UnrecognizedCode(kUnrecognizedHandlingText);
        return Skip(e);
    }

    const auto attributes = vpc::DosGetAttributes(run_.pc, dest_path_);
    ClearFileErrorState(run_);
    if (attributes.ok() && (attributes.value & vpc::kAttrReadOnly) != 0 &&
        run_.install.read_only_inquiry) {
        const std::string q = "File " + dest_path_ + " is read-only.  Replace it?";
        if (!Yes(ShortMessage(run_, q, ShortKind::YesNo))) return Skip(e);
    }
    return true;
}

bool Installer::SharedDrive() {
    return library_drive_ != '\0' && library_drive_ == dest_drive_ &&
           DriveIsRemovable(run_, dest_drive_);
}

bool Installer::DestinationDisketteIn() {
    if (SharedDrive()) return !run_.media.source_in_drive;
    return true;
}

// The destination diskette of this pass into the destination drive, asking for it when
// the source diskette or another destination diskette is there.
void Installer::EnsureDestinationDiskette(FileEntry& e) {
    const bool shared = SharedDrive();
    const bool wrong_destination = DriveIsRemovable(run_, dest_drive_) &&
                                   run_.media.current_destination != run_.media.destination_pass;
    if (!(shared && run_.media.source_in_drive) && !wrong_destination) return;
    if (shared) CloseLibrary(kClosingLibraryError);
    CloseOutput();
    PromptForMedia(run_, dest_drive_, true, run_.media.destination_pass, false);
    if (shared) run_.media.source_in_drive = false;
    ensured_directory_.clear();
    if ((e.extract_state & kCreatedHalf) != 0 && partial_entry_ == e.entry_number) ReopenOutput();
}

// Makes the file's directory before its first file: where its record is flagged, and on
// every destination diskette where it is missing (a flag cleared on the first diskette
// would leave the second without it).
void Installer::EnsureDirectory(codec::DirectoryRecord* record, const std::string& directory) {
    const bool flagged = record != nullptr && record->create_before_use != 0;
    if (!flagged && directory == ensured_directory_) return;
    if (flagged || !DirectoryExists(run_, directory))
        CreateDirectoryPath(run_, directory, DirectoryMode::Create);
    if (record != nullptr) record->create_before_use = 0;
    ensured_directory_ = directory;
}

void Installer::FirstWriteCheck() {
    const int index = vpc::DriveIndex(dest_drive_);
    if (index < 0 || !drive_checked_[static_cast<size_t>(index)]) return;
    const MediaCheckOptions check{MediaTest::Write, true, true, false};
    while (MediaCheck(run_, dest_drive_, check)) AskQuit(run_);
    drive_checked_[static_cast<size_t>(index)] = false;
}

void Installer::CreateOutput(FileEntry& e) {
    const bool exists =
        checked_entry_ == e.entry_number ? checked_exists_ : FileExists(run_, dest_path_);
    replacing_ = false;
    if (exists) {
        // Room for the new file beside the old one: otherwise it is written in place.
        const int64_t need = static_cast<int64_t>(e.record.original_size) + kReplaceSlackBytes;
        in_place_ = FreeBytesNow(run_, dest_drive_) < need;
        replacing_ = !in_place_;
    } else {
        // A new file on a fixed drive takes its name at once: if it is abandoned it is
        // removed. On a diskette it may have to be abandoned while the diskette is out of
        // the drive, so it waits under a temporary name there too.
        in_place_ = !DriveIsRemovable(run_, dest_drive_);
    }
    if (in_place_ && exists) {
        output_path_ = dest_path_;
        const auto attributes = vpc::DosGetAttributes(run_.pc, dest_path_);
        if (attributes.ok() && (attributes.value & vpc::kAttrReadOnly) != 0)
            vpc::DosSetAttributes(run_.pc, dest_path_, attributes.value & ~vpc::kAttrReadOnly);
        ClearFileErrorState(run_);
    } else if (in_place_) {
        output_path_ = dest_path_;
    } else {
        output_path_ = TemporaryNameFor(dest_path_, e.entry_number);
    }
    output_.name = output_path_;
    output_.record_bytes = kSmallRecordBytes;
    output_.open_mode = vpc::OpenMode::ReadWrite;
    // Without room for both, the old file is emptied and written where it lies.
    output_.create_in_place = in_place_ && exists;
    if (!GuardedFileOp(run_, FileOp::CreateRecord1, output_))
        ScriptError(run_, "creating " + dest_path_);
    e.extract_state = kDecidedHalf | kCreatedHalf;
    partial_entry_ = e.entry_number;
}

void Installer::CloseOutput() {
    if (!output_.handle) return;
    if (!GuardedFileOp(run_, FileOp::Close, output_)) ScriptError(run_, kClosingExtractedError);
}

// The incomplete file, open again at its end after a diskette change.
void Installer::ReopenOutput() {
    output_.name = output_path_;
    output_.open_mode = vpc::OpenMode::ReadWrite;
    if (!GuardedFileOp(run_, FileOp::OpenRecord1, output_))
        ScriptError(run_, "creating " + dest_path_);
    if (!GuardedSeek(run_, output_, member_bytes_written_)) ScriptError(run_, kSeekingOutputError);
}

// The user gave the entry up: its incomplete file is removed where its diskette is in
// the drive, and the entry stays queued.
void Installer::DiscardPartial(FileEntry& e) {
    e.last_buffer = 0;
    if (partial_entry_ != e.entry_number) return;
    if (output_.handle) {
        vpc::DosClose(run_.pc, *output_.handle);
        output_.handle.reset();
    }
    if (DestinationDisketteIn()) vpc::DosErase(run_.pc, output_path_);
    ClearFileErrorState(run_);
    e.extract_state = 0;
    partial_entry_ = 0;
}

void Installer::FinishFile(FileEntry& e) {
    vpc::DosSetFileDateTime(run_.pc, *output_.handle, {e.record.dos_date, e.record.dos_time});
    ClearFileErrorState(run_);
    if (!GuardedFileOp(run_, FileOp::Close, output_)) ScriptError(run_, kClosingExtractedError);
    if (replacing_) {
        // The complete file takes the old one's place in one step (its read-only bit
        // cleared first), so at no moment is neither of them there.
        const auto attributes = vpc::DosGetAttributes(run_.pc, dest_path_);
        if (attributes.ok() && (attributes.value & vpc::kAttrReadOnly) != 0)
            vpc::DosSetAttributes(run_.pc, dest_path_, attributes.value & ~vpc::kAttrReadOnly);
        ClearFileErrorState(run_);
        const bool placed = GuardedService(run_, kPlacingFileText, [&] {
            (void)vpc::DosReplaceFile(run_.pc, output_path_, dest_path_);
        });
        if (!placed) ScriptError(run_, "creating " + dest_path_);
    } else if (!in_place_) {
        if (!GuardedRename(run_, output_, dest_path_)) ScriptError(run_, "creating " + dest_path_);
    }
    // A written file is closed with the archive bit alone, the attributes most members
    // carry: those need no change.
    if (e.record.attributes != vpc::kAttrArchive || member_bytes_written_ == 0) {
        vpc::DosSetAttributes(run_.pc, dest_path_, e.record.attributes);
        ClearFileErrorState(run_);
    }
    partial_entry_ = 0;
}

// ---- the reader ----

void Installer::NextPart() {
    CloseLibrary(kClosingLibraryError);
    if (source_media_count_ == 0 || cat_.library_in_package ||
        run_.media.current_source >= source_media_count_)
        ScriptError(run_, kIncompleteLibraryError);
    if (SharedDrive()) CloseOutput();
    PromptForMedia(run_, SourceDrive(), true, static_cast<uint8_t>(run_.media.current_source + 1),
                   true);
    OpenLibraryPart(static_cast<uint8_t>(current_part_ + 1));
}

void Installer::ReadMemberData(FileEntry& e) {
    ClearFileErrorState(run_);
    const uint32_t size = e.record.compressed_size;
    const uint8_t count = InputBufferCount(ex_);
    for (;;) {
        // A member without data takes no diskette change at the end of a part.
        while (DataLeft() == 0 && member_bytes_read_ < size) NextPart();
        const uint32_t room =
            static_cast<uint32_t>(count - buffers_used_) * codec::kInputBufferBytes;
        const uint32_t want = std::min({size - member_bytes_read_, room, DataLeft()});

        if (SharedDrive() && !run_.media.source_in_drive) {
            CloseOutput();
            PromptForMedia(run_, library_drive_, true, run_.media.current_source, true);
            run_.media.source_in_drive = true;
            ReopenLibrary();
        } else if (!LibraryOpen()) {
            ReopenLibrary();
        }

        uint32_t got = 0;
        do {
            const uint8_t b = static_cast<uint8_t>(buffers_used_ + 1);
            const uint32_t n = std::min<uint32_t>(codec::kInputBufferBytes, want - got);
            const uint32_t start = library_pos_;
            for (;;) {
                uint32_t actual = 0;
                const bool ok = GuardedBlockRead(run_, library_, InputBuffer(ex_, b), n, actual);
                if (ok && actual == n) break;
                if (ReportTransferError(run_, kReadingLibraryText, library_drive_, n)) {
                    if (!GuardedSeek(run_, library_, start))
                        ScriptError(run_, kReseekingInputError);
                    continue;
                }
                if (!Yes(ShortMessage(run_, kContinueInstallingText, ShortKind::YesNo)))
                    EndRun(run_);
                abandoned_entry_ = e.entry_number;
                return;
            }
            buffers_used_ = b;
            buffer_fill_[b - 1] = static_cast<uint16_t>(n);
            member_bytes_read_ += n;
            got += n;
            library_pos_ = start + n;
            if (StopRequested(run_)) EndRun(run_);
            ClearFileErrorState(run_);
            Progress(member_bytes_read_, size);
            e.last_buffer = b;
            e.last_buffer_bytes = static_cast<uint16_t>(n);
        } while (got < want);
        if (member_bytes_read_ < size && buffers_used_ < count) continue;  // the part ended in e
        return;
    }
}

void Installer::ReadEntry(FileEntry& e) {
    MediaState& media = run_.media;
    if (source_media_count_ != 0) {
        if (e.record.source_media > source_media_count_)
            ScriptError(run_, kUnknownMediaReferenceError);
        if (e.record.source_media != media.current_source || !media.source_in_drive) {
            CloseLibrary(kClosingLibraryError);
            CloseOutput();
            PromptForMedia(run_, SourceDrive(), true, e.record.source_media, true);
            media.source_in_drive = true;
            OpenLibraryPart(e.record.part_number);
        }
    }
    if (cat_.library_parts && current_part_ != e.record.part_number)
        OpenLibraryPart(e.record.part_number);
    if (!LibraryOpen()) OpenLibraryPart(cat_.library_parts ? e.record.part_number : 0);

    if (!opt_.quietly && !kit::WindowOpen(run_.screen, run_.screen_settings.copy_window)) {
        OpenProgress(run_);
        const bool just_one = opt_.show_just_one;
        OpenProgressWindow(
            run_, run_.screen_settings.popup_attr, just_one ? kJustOneCopyTop : kInstallCopyTop,
            just_one ? kJustOneCopyHeight : kInstallCopyHeight,
            run_.guard.interruption_allowed ? kCopyHeaderInterruptible : kCopyHeader);
    }

    const uint64_t position =
        cat_.library_in_package
            ? static_cast<uint64_t>(cat_.library_pos) + kLibraryHeaderBytes + e.record.data_offset
            : e.record.data_offset;
    if (position > part_size_) ScriptError(run_, kInvalidHeaderOffsetError);
    if (!GuardedSeek(run_, library_, static_cast<uint32_t>(position)))
        ScriptError(run_, kSeekingHeaderError);
    library_pos_ = static_cast<uint32_t>(position);

    DestinationPath(e);
    e.last_buffer = 0;
    e.last_buffer_bytes = 0;
    e.extract_state = 0;

    if (!SharedDrive()) {
        const bool fixed = DriveIsFixed(run_, dest_drive_);
        const bool in_drive = DriveIsRemovable(run_, dest_drive_) &&
                              media.current_destination == media.destination_pass;
        if ((fixed || in_drive) && !DecideReplacement(e)) return;
    }

    member_bytes_read_ = 0;
    do {
        ClearFileErrorState(run_);
        if (!opt_.quietly) ShowReading(run_, FileNameOf(e));
        ReadMemberData(e);
        if (abandoned_entry_ == e.entry_number) return;
        if (buffers_used_ < InputBufferCount(ex_)) return;  // complete, and buffers are left
        WriteBuffered(member_bytes_read_ >= e.record.compressed_size);
        run_.install.progress.reading_heading_written = false;
        buffers_used_ = 0;
        if (e.record.queued_handling == 0 || abandoned_entry_ == e.entry_number) return;
    } while (member_bytes_read_ < e.record.compressed_size);
}

// ---- the writer ----

// Writes the produced bytes of the output buffer; false when the user gave the file up.
bool Installer::WritePiece(FileEntry& e, size_t produced) {
    if (produced == 0) return true;  // a DOS write of nothing would cut the file
    const auto n = static_cast<uint32_t>(produced);
    for (;;) {
        uint32_t actual = 0;
        const bool ok =
            GuardedBlockWrite(run_, output_, OutputBuffer(ex_).first(produced), n, actual);
        if (ok && actual == n) break;
        if (ReportTransferError(run_, kWritingFileText, dest_drive_, n)) {
            const bool stored =
                codec::MethodOf(e.record.packing_type) == codec::PackMethod::kStored;
            if (!GuardedSeek(run_, output_, member_bytes_written_))
                ScriptError(run_, stored ? kReseekingOutputError : kSeekingOutputError);
            continue;
        }
        if (!Yes(ShortMessage(run_, kContinueInstallingText, ShortKind::YesNo))) EndRun(run_);
        return false;
    }
    if (StopRequested(run_)) EndRun(run_);
    return true;
}

// One entry's buffers of this load; false when the writer is to return at once.
bool Installer::WriteEntry(FileEntry& e, uint8_t& done, bool last_piece_complete) {
    codec::DirectoryRecord* record = DestinationPath(e);
    EnsureDestinationDiskette(e);
    const bool created = (e.extract_state & kCreatedHalf) != 0;
    if (!created) EnsureDirectory(record, directory_);
    FirstWriteCheck();
    if (!DecideReplacement(e)) {
        done = e.last_buffer;
        e.last_buffer = 0;
        if (writer_entry_ == reader_entry_) return false;
        NextWriter();
        return true;
    }
    if (!opt_.quietly) ShowWriting(run_, dest_path_);
    if (!created) CreateOutput(e);
    if (ex_.member_entry != e.entry_number) member_finished_ = false;
    StartMember(ex_, e);

    const uint32_t original = e.record.original_size;
    // Every entry before the reader's is complete in the load.
    const bool ends_here = e.entry_number != reader_entry_ || last_piece_complete;
    bool overrun = false;
    bool bad_data = false;
    for (unsigned b = done + 1u; b <= e.last_buffer && !overrun; ++b) {
        size_t avail = b == e.last_buffer ? e.last_buffer_bytes : buffer_fill_[b - 1];
        size_t offset = 0;
        const bool final = b == e.last_buffer && ends_here;
        // Decoded bytes gather in the output buffer and are written when it is full, when
        // this piece of input is done, or when the member runs past its record's size.
        const size_t room = OutputBuffer(ex_).size();
        size_t filled = 0;
        for (;;) {
            const auto input = std::span<const uint8_t>(InputBuffer(ex_, b)).subspan(offset, avail);
            const auto r = Decode(ex_, input, OutputBuffer(ex_).subspan(filled), final);
            if (!r) ScriptError(run_, kUnrecognizedPackingTypeText);
            if (r->finished) member_finished_ = true;
            if (r->bad_data) bad_data = true;
            offset += r->consumed;
            avail -= r->consumed;
            filled += r->produced;
            const bool stuck = r->consumed == 0 && r->produced == 0;
            const bool more = !stuck && (avail > 0 || (final && !member_finished_ &&
                                                       member_bytes_written_ + filled < original));
            if (more && filled < room && member_bytes_written_ + filled <= original) continue;
            EnsureDestinationDiskette(e);
            if (!WritePiece(e, filled)) {
                done = e.last_buffer;
                abandoned_entry_ = e.entry_number;
                DiscardPartial(e);
                NextWriter();
                return true;
            }
            member_bytes_written_ += static_cast<uint32_t>(filled);
            run_.install.progress.queue_done_bytes += static_cast<uint32_t>(filled);
            Progress(member_bytes_written_, original);
            const bool wrote = filled > 0;
            filled = 0;
            // More than the record's size: the member is bad, and decoding it stops here.
            if (member_bytes_written_ > original) {
                overrun = true;
                break;
            }
            // A decoder that could not go on in what was left of the buffer gets it whole.
            if (more || (stuck && wrote)) continue;
            break;
        }
    }
    done = e.last_buffer;

    if (member_bytes_written_ == original || ends_here || overrun) {
        // A decoded length other than the record's, or data that cannot be decoded, is
        // reported as a CRC error is.
        const bool crc_bad = ex_.area->decoder.crc_check && MemberCrc(ex_) != e.record.crc16;
        if (crc_bad || bad_data || member_bytes_written_ != original) {
            const std::string q = "Crc error in extraction of " + dest_path_ + ". Continue?";
            if (!Yes(ShortMessage(run_, q, ShortKind::YesNo))) EndRun(run_);
        }
        e.record.queued_handling = 0;
        run_.drives.queue_changed = true;
        e.last_buffer = 0;
        FinishFile(e);
        NextWriter();
    }
    return true;
}

void Installer::WriteBuffered(bool last_piece_complete) {
    if (!opt_.quietly && !opt_.show_just_one) WritingHeading(run_);
    uint8_t done = 0;
    while (writer_entry_ <= reader_entry_) {
        FileEntry& e = *FileEntryByNumber(cat_, writer_entry_);
        if (e.record.queued_handling == 0 || e.last_buffer == 0) {
            NextWriter();
            continue;
        }
        if (e.entry_number == abandoned_entry_) {
            done = e.last_buffer;
            DiscardPartial(e);
            NextWriter();
            continue;
        }
        if (!WriteEntry(e, done, last_piece_complete)) return;
        if (done >= buffers_used_) return;
    }
}

// ---- passes ----

void Installer::Pass() {
    MediaState& media = run_.media;
    ++media.destination_pass;
    member_bytes_written_ = 0;
    reader_entry_ = 0;
    writer_entry_ = 1;
    buffers_used_ = 0;
    abandoned_entry_ = 0;  // a file given up in one pass is tried again in the next
    ClearCurrentMember(ex_);
    if (cat_.library_in_package && !more_passes_) OpenLibraryPart(0);
    more_passes_ = false;

    for (FileEntry& e : cat_.file_entries) {
        reader_entry_ = e.entry_number;
        if (e.record.marker != codec::kFileRecordMarker)
            ScriptError(run_, kInvalidHeaderMarkerError);
        ClearFileErrorState(run_);
        if (!IsSelected(cat_, e)) continue;
        const uint8_t m = e.queued_media;
        if (all_media_ && m != kNoQueuedMedia && m > media.destination_pass) {
            more_passes_ = true;
            continue;
        }
        if (m != media.destination_pass && m != kNoQueuedMedia) continue;
        if (e.queued_directory != 0) e.record.directory_number = e.queued_directory;
        if (e.record.queued_handling == 0) e.record.queued_handling = e.record.default_handling;
        ReadEntry(e);
    }
    if (buffers_used_ != 0) WriteBuffered(true);
}

void Installer::Install() {
    run_.media.skip_next_insertion_prompt = opt_.no_insertion_prompt;
    run_.media.require_empty = opt_.require_empty;
    more_passes_ = false;
    all_media_ = opt_.for_media == kAllMedia;
    run_.media.destination_pass = all_media_ ? 0 : static_cast<uint8_t>(opt_.for_media - 1);
    ProgressState& p = run_.install.progress;
    p.queue_total_bytes =
        opt_.thermometer ? static_cast<uint32_t>(std::max(QueueSize(run_, QueueSizeOptions{}), 0))
                         : 0;
    p.queue_done_bytes = 0;
    p.reading_heading_written = false;
    drive_checked_.fill(true);
    source_media_count_ = static_cast<uint8_t>(std::min<size_t>(cat_.source_media.size(), 255));
    AllocateExtractionMemory(run_);
    if (cat_.file_entries.empty()) return;
    current_part_ = 0;
    for (FileEntry& e : cat_.file_entries) e.last_buffer = 0;

    do {
        Pass();
    } while (all_media_ && more_passes_);

    if (!opt_.quietly && kit::WindowOpen(run_.screen, run_.screen_settings.copy_window)) {
        CloseProgressWindow(run_);
        CloseProgress(run_);
        RedrawScreen(run_);
    }
    CloseOutput();
    CloseLibrary(kClosingLibraryError);
    MediaState& media = run_.media;
    if (media.current_destination != 0 && media.current_destination <= media.destinations.size() &&
        dest_drive_ != '\0')
        RememberedFreeSpace(media, media.current_destination) = FreeBytesNow(run_, dest_drive_);
    ReleaseExtractionMemory(run_);
}

void Installer::Abandon() noexcept {
    try {
        if (partial_entry_ != 0) {
            if (FileEntry* e = FileEntryByNumber(cat_, partial_entry_)) DiscardPartial(*e);
        }
        if (library_.handle) {
            vpc::DosClose(run_.pc, *library_.handle);
            library_.handle.reset();
        }
        vpc::ClearErrorState(run_.pc.error);
        run_.guard.file_error_state = 0;
    } catch (...) {
        // Nothing more can be done while the run ends.
    }
}

}  // namespace

std::string TemporaryNameFor(std::string_view path, uint32_t entry_number) {
    char name[16];
    std::snprintf(name, sizeof name, "KVX%05X.$$$", entry_number & 0xFFFFFu);
    std::string parent = ParentOf(path);
    return parent + "\\" + name;
}

void InstallQueue(Run& run, const InstallOptions& options) {
    run.install.options = options;
    run.install.last_show_just_one = options.show_just_one;
    run.guard.interruption_allowed = !options.no_interruption;
    Installer installer(run, options);
    try {
        installer.Install();
    } catch (...) {
        installer.Abandon();
        throw;
    }
}

}  // namespace kvx::library
