// The drive table: detection from the DOS and BIOS answers, the questions that complete
// it, media checks with their reports, space and cluster figures, queue and group sizes,
// directory creation and DEFINEDRIVE.
#include "platform/drives.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <vector>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/dos_path.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/kit/keys.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"

namespace kvx {

using vpc::CriticalCode;
using vpc::StoredCriticalCode;

namespace {

// Clamps where a plain cast would wrap: 3,000,000,000 bytes become 2,147,483,647 and not a
// negative number, which callers of the space functions would confuse with the -1 for failure.
int32_t Saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// ---- test files ----
// A media or directory test creates a file of its own under a name no file holds (the
// usual name first, then variants), and removes it on every way out: at once after the
// test, and from a signal handler when a signal that ends the program comes in between.

// Names tried: the usual one, then ones whose last two name characters count up in hex.
constexpr int kTestFileNames = 256;
// Signals that end the program.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The test file the signal handler removes; set before the handlers are installed.
struct PendingRemoval {
    // The folder that relative is resolved against, held here so that the handler can pass its
    // descriptor to unlinkat.
    vpc::HostFd root;
    // A fixed array, because a signal handler must not allocate memory or work on a string that
    // may be half changed.
    char relative[PATH_MAX] = {};
    struct sigaction previous[std::size(kEndingSignals)] = {};
    // True only where the handler was really put in place. Ignored signals and failed
    // installations stay false, and their entries in previous are not used.
    bool installed[std::size(kEndingSignals)] = {};
};
// There is room for one test file at a time: a file has to be removed with RemoveTestFile before
// the next one is created.
PendingRemoval g_pending;
// Tells the handler that root and relative are complete. It is of the type that the language lets
// a handler read and write.
volatile sig_atomic_t g_pending_set = 0;

// Removes the test file with async-signal-safe calls, then hands the signal to whoever
// had it before (delivered when this handler returns).
void RemoveTestFileOnSignal(int sig) {
    if (g_pending_set) {
        ::unlinkat(g_pending.root.fd, g_pending.relative, 0);
        g_pending_set = 0;
    }
    // Only the signal that arrived gets its former action back. Since sa_mask blocks it while the
    // handler runs, the raise below stays pending until the return and then meets that former
    // action.
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == sig && g_pending.installed[i]) {
            ::sigaction(sig, &g_pending.previous[i], nullptr);
            g_pending.installed[i] = false;
        }
    }
    ::raise(sig);
}

// Expects the ending signals to be blocked by the caller, as CreateTestFile does; otherwise one
// could arrive while the fields are half filled.
void WatchTestFile(vpc::HostPlace place) {
    // A path that does not fit with its terminating zero is not watched. RemoveTestFile still
    // erases that file in the normal course.
    if (place.relative.size() >= sizeof g_pending.relative) return;
    g_pending.root = std::move(place.root);
    std::memcpy(g_pending.relative, place.relative.c_str(), place.relative.size() + 1);
    g_pending_set = 1;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        struct sigaction sa {};
        sa.sa_handler = RemoveTestFileOnSignal;
        sigemptyset(&sa.sa_mask);
        // All ending signals are blocked while the handler runs, so a second one cannot interrupt
        // the removal.
        for (int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
        struct sigaction previous {};
        // Asks for the current action without changing it, so that an ignored signal is left alone
        // from the start.
        if (::sigaction(kEndingSignals[i], nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;  // a signal ignored ends nothing
        g_pending.previous[i] = previous;
        g_pending.installed[i] = ::sigaction(kEndingSignals[i], &sa, nullptr) == 0;
    }
}

// Works also when nothing is being watched, since no entry is then marked as installed. The former
// actions come back before the flag and the folder descriptor are given up.
void UnwatchTestFile() {
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (g_pending.installed[i]) ::sigaction(kEndingSignals[i], &g_pending.previous[i], nullptr);
        g_pending.installed[i] = false;
    }
    g_pending_set = 0;
    g_pending.root = vpc::HostFd();
}

// The n-th name for a test file: name itself, then its base with the last two characters
// replaced by n in hex ("835CF901.R5G").
std::string TestFileName(std::string_view name, int n) {
    if (n == 0) return std::string(name);
    const size_t dot = name.find('.');
    const std::string base(name.substr(0, dot));
    const std::string ext(dot == std::string_view::npos ? "" : name.substr(dot));
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", n & 0xFF);
    // ABCDEFGH.TST with n = 26 gives ABCDEF1A.TST, so the length of the name does not grow. A base
    // of two characters or fewer is replaced altogether, which makes a one-character base one
    // longer.
    return base.substr(0, base.size() < 2 ? 0 : base.size() - 2) + digits + ext;
}

// Creates a test file in folder (a DOS path ending in a backslash) under a name no file
// holds; the result of the last create, the path it was made at in path. A file made is
// watched for signals until RemoveTestFile.
// The ending signals held back while a test file is made or removed, so that none comes
// between the file and its watch.
class EndingSignalsHeld {
  public:
    // Blocked signals are not lost: they stay pending and are delivered once the old mask is back.
    EndingSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kEndingSignals) sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    // Puts back the earlier mask instead of unblocking the four signals, so a signal that was
    // blocked before stays blocked.
    ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    // A copy would restore the mask a second time, at the wrong moment.
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t before_{};
};

vpc::DosResult<vpc::DosHandle> CreateTestFile(Run& run, const std::string& folder,
                                              std::string_view name, std::string& path) {
    // Lasts until the return, when a file that could be watched has its handler. A signal that
    // came in between is delivered then and finds the file to remove.
    const EndingSignalsHeld held;
    vpc::DosResult<vpc::DosHandle> r{};
    // Only a name already in use leads to another try; success or a different error ends the loop.
    // When all 256 names are taken, the result still carries kFileExists although the error state
    // has been cleared.
    for (int n = 0; n < kTestFileNames; ++n) {
        path = folder + TestFileName(name, n);
        r = vpc::DosCreateNew(run.pc, path);
        if (r.error != vpc::dos_error::kFileExists) break;
        // A name in use says nothing against the medium, so it must not reach the error state that
        // MediaCheck reads afterwards.
        vpc::ClearErrorState(run.pc.error);
    }
    if (r.ok()) {
        if (auto place = vpc::HostPlaceOf(run.pc, r.value)) WatchTestFile(std::move(*place));
    }
    return r;
}

// Closes and erases a test file CreateTestFile made, and stops watching it. The error
// state of the check is left as it was.
void RemoveTestFile(Run& run, vpc::DosHandle handle, const std::string& path) {
    const EndingSignalsHeld held;
    // MediaCheck reads the error state after this call, and what closing and erasing leave there
    // must not pass for the result of the create.
    const vpc::ErrorState kept = run.pc.error;
    vpc::DosClose(run.pc, handle);
    vpc::DosErase(run.pc, path);
    // Comes after the erase: a signal held back until now then finds the file gone and the former
    // actions in place.
    UnwatchTestFile();
    run.pc.error = kept;
}

constexpr uint32_t kMediaCheckWaitMs = 500;
// Read-only, hidden, system, directory and archive (37h).
constexpr uint8_t kMediaEmptyAttributes = vpc::kAttrReadOnly | vpc::kAttrHidden | vpc::kAttrSystem |
                                          vpc::kAttrDirectory | vpc::kAttrArchive;
constexpr int kDriveA = 0;
constexpr int kDriveB = 1;
constexpr int kDriveC = 2;
constexpr uint8_t kCountedNoneYet = 0;
constexpr uint8_t kCreateAskAt = 15;  // the 8-bit failure count that asks

constexpr std::string_view kCreatingDirectory = "creating directory";
constexpr std::string_view kMediaReportText = "UTILS.3";
constexpr std::string_view kWriteProtectedText =
    "Media is write protected; please correct the situation.";
constexpr std::string_view kUnformattedSuffix = " error or unformatted media.";

// Zero-based, so C and c both give 2, while the DOS calls that number drives from 1 get the index
// plus 1. The caller has to make sure that it is a letter.
int IndexOf(char letter) {
    return UpperAscii(letter) - 'A';
}

// A kind of 0 counts as absent along with kAbsent.
bool KindIsAbsent(uint8_t kind) {
    return kind == drive_kind::kAbsent || kind == 0;
}

// Gives a reference into the table, so callers assign through it. The index is not checked and
// must lie below kDriveLetters.
uint8_t& KindOf(Run& run, int index) {
    return run.drives.entries[static_cast<size_t>(index)].drive_kind;
}

// DOS before 3.10: a drive exists when selecting it changes the default drive.
void ProbeBySelecting(Run& run, int default_drive) {
    for (int i = 0; i < kDriveLetters; ++i) {
        run.drives.entries[static_cast<size_t>(i)].remote_state = remote_state::kLocal;
        // Selecting the drive that is already the default changes nothing and would make it look
        // absent. DetectDrives has marked it as present beforehand, or sets it later in the case
        // of A:.
        if (i == default_drive) continue;
        // Read anew for each drive, since a successful selection moves the default along;
        // DetectDrives selects the original drive again at the end.
        const int before = vpc::GetDefaultDrive(run.pc);
        vpc::SelectDrive(run.pc, i);
        const int after = vpc::GetDefaultDrive(run.pc);
        KindOf(run, i) = after != before ? drive_kind::kPresentUnknown : drive_kind::kAbsent;
    }
}

// Asks two things of each drive: whether it is remote and, if it is not known to be remote or
// absent, whether its medium is removable. Where the second question gets no usable answer, the
// kind stays as the first one left it, for the counting rules in DetectDrives.
void AskIoctl(Run& run) {
    for (int i = 0; i < kDriveLetters; ++i) {
        DriveEntry& e = run.drives.entries[static_cast<size_t>(i)];
        const auto remote = vpc::DosIoctlIsRemote(run.pc, i + 1);
        if (!remote.ok()) {
            // A driver that does not know the function still shows that there is a drive.
            if (remote.error == vpc::dos_error::kInvalidFunction) {
                e.drive_kind = drive_kind::kPresentUnknown;
            }
            if (remote.error == vpc::dos_error::kInvalidDrive) e.drive_kind = drive_kind::kAbsent;
        } else {
            e.drive_kind = drive_kind::kPresentUnknown;
            e.remote_state = (remote.value & vpc::kIoctlRemoteBit) != 0 ? remote_state::kRemote
                                                                        : remote_state::kLocal;
        }
        if (e.remote_state != remote_state::kRemote && e.drive_kind != drive_kind::kAbsent) {
            const auto removable = vpc::DosIoctlIsRemovable(run.pc, i + 1);
            if (removable.ok() && removable.value == vpc::kIoctlRemovableAnswer) {
                e.drive_kind = drive_kind::kRemovable;
            } else if (removable.ok() && removable.value == vpc::kIoctlFixedAnswer) {
                e.drive_kind = drive_kind::kFixed;
            }
        }
    }
    // The refusals met above were answers about drives; cleared here, they cannot pass for a file
    // error in a later check.
    ClearFileErrorState(run);
}

// The count bits hold the number less one and mean something only when the diskette bit is set:
// count bits of 0 give 1, count bits of 1 give 2.
int DisketteCount(const Run& run) {
    const uint16_t word = vpc::BiosEquipmentWord(run.pc);
    if ((word & vpc::bios::kEquipmentDiskettes) == 0) return 0;
    return ((word >> vpc::bios::kEquipmentDisketteCountShift) &
            vpc::bios::kEquipmentDisketteCountMask) +
           1;
}

// Goes from first to the last letter and touches only drives of the kind from, so a kind that DOS
// has settled survives the sweep.
void SetKindFrom(Run& run, int first, uint8_t from, uint8_t to) {
    for (int i = first; i < kDriveLetters; ++i) {
        if (KindOf(run, i) == from) KindOf(run, i) = to;
    }
}

// The DOS name of a critical media error for the media check's report.
std::string_view UnformattedName(uint8_t code) {
    switch (code) {
        case StoredCriticalCode(CriticalCode::Seek):
            return "Seek";
        case StoredCriticalCode(CriticalCode::SectorNotFound):
            return "Sector not found";
        default:
            return "General failure";
    }
}

[[noreturn]] void UnableToCreate(Run& run, std::string_view path) {
    ShortMessage(run, "Unable to create directory " + std::string(path) + ".", ShortKind::PressKey);
    EndRun(run);
}

// Makes one directory level; failures follow the guarded loop, with the question asked at
// 15 failures and again each time the 8-bit count comes round to 15.
void MakeLevel(Run& run, const std::string& level, std::string_view whole_path) {
    // The inner loop retries critical errors and counts them; any other failure is reported and
    // comes back here with the count at zero. The way out is a directory made or the end of the
    // run.
    for (;;) {
        uint8_t failures = kCountedNoneYet;
        for (;;) {
            // Clears what an earlier call left, so that the word read below belongs to this
            // attempt alone.
            ClearFileErrorState(run);
            vpc::DosMakeDirectory(run.pc, level);
            const uint16_t word = ReadFileErrorState(run);
            if (word == 0) return;
            if (IsRetryableCritical(HighByte(word))) {
                // The count has 8 bits and wraps from 255 to 0, so the question comes at failure
                // 15, then at 271 and 527. In between the attempt is repeated without a word.
                ++failures;
                if (failures == kCreateAskAt && AskTryAgain(run, kCreatingDirectory)) {
                    UnableToCreate(run, whole_path);
                }
                continue;
            }
            ReportFileError(run, kCreatingDirectory);
            // A write-protected or unformatted medium fails again at once: say so, and let
            // Esc end the attempt.
            const uint8_t code = HighByte(word);
            if (code == StoredCriticalCode(CriticalCode::WriteProtect) ||
                run.guard.media_unformatted) {
                const std::string text =
                    code == StoredCriticalCode(CriticalCode::WriteProtect)
                        ? std::string(kWriteProtectedText)
                        : std::string(UnformattedName(code)) + std::string(kUnformattedSuffix);
                if (ShortMessage(run, text, ShortKind::PressKey) == kit::kKeyEsc) {
                    UnableToCreate(run, whole_path);
                }
            }
            break;
        }
    }
}

}  // namespace

// Takes either case and gives null for anything but a letter. The pointer leads into the table
// itself, so changes made through it last.
DriveEntry* EntryFor(DriveTable& table, char letter) {
    if (!IsDriveLetter(letter)) return nullptr;
    return &table.entries[static_cast<size_t>(IndexOf(letter))];
}

const DriveEntry* EntryFor(const DriveTable& table, char letter) {
    if (!IsDriveLetter(letter)) return nullptr;
    return &table.entries[static_cast<size_t>(IndexOf(letter))];
}

// Starts from a cleared table, takes the answers of DOS first and then settles the kinds left
// unknown by comparing the number of drives with the diskette count of the BIOS. The rules run in
// this order because later ones overwrite earlier ones.
void DetectDrives(Run& run) {
    DriveTable& t = run.drives;
    for (DriveEntry& e : t.entries) e = DriveEntry{};
    const int default_drive = vpc::GetDefaultDrive(run.pc);
    // ProbeBySelecting leaves out the default drive, so its presence has to be noted here. A:
    // needs no mark, as it is set to removable below in either case.
    if (default_drive != kDriveA) KindOf(run, default_drive) = drive_kind::kPresentUnknown;

    // IOCTL 4409h is asked from DOS 3.10 on; earlier versions probe by selecting drives.
    const vpc::DosVersion v = vpc::GetDosVersion(run.pc);
    const bool ioctl =
        v.major > vpc::kIoctlRemoteSince.major ||
        (v.major == vpc::kIoctlRemoteSince.major && v.minor >= vpc::kIoctlRemoteSince.minor);
    if (ioctl) {
        AskIoctl(run);
    } else {
        ProbeBySelecting(run, default_drive);
    }
    KindOf(run, kDriveA) = drive_kind::kRemovable;

    // Counted before the rules below change any kind, so a B: that DOS reports is included even
    // when it is made absent next.
    int present = 0;
    t.network_drive_count = 0;
    for (const DriveEntry& e : t.entries) {
        if (e.drive_kind != drive_kind::kAbsent) ++present;
        if (e.remote_state == remote_state::kRemote) ++t.network_drive_count;
    }
    const int diskettes = DisketteCount(run);
    if (diskettes == 1) {
        // DOS answers for B: on a one-diskette machine (the same drive as A:).
        SetKindFrom(run, kDriveB, drive_kind::kPresentUnknown, drive_kind::kFixed);
        // Must follow the sweep, which may just have made B: a fixed drive.
        KindOf(run, kDriveB) = drive_kind::kAbsent;
    }
    // With B: a real second diskette drive, whatever is still unknown from C: on is taken as
    // fixed.
    if (diskettes == 2 && !KindIsAbsent(KindOf(run, kDriveB))) {
        SetKindFrom(run, kDriveC, drive_kind::kPresentUnknown, drive_kind::kFixed);
    }
    // Network drives add letters that no local hardware stands behind, so the totals can be
    // compared only when there are none.
    if (t.network_drive_count == 0) {
        if (diskettes == present) {
            SetKindFrom(run, kDriveA, drive_kind::kPresentUnknown, drive_kind::kRemovable);
        }
        // One drive more than there are diskettes: with two diskettes and A:, B: and C: present, 3
        // = 2 + 1 and C: must be the hard disk.
        if (present == diskettes + 1 && !KindIsAbsent(KindOf(run, kDriveC))) {
            KindOf(run, kDriveC) = drive_kind::kFixed;
        }
        if (diskettes >= 2 && !KindIsAbsent(KindOf(run, kDriveB))) {
            KindOf(run, kDriveB) = drive_kind::kRemovable;
        }
    }
    // Probing by selection has moved the default drive; this puts it back.
    vpc::SelectDrive(run.pc, default_drive);
    CountDrives(t);
}

// Concerns a preset drive that detection did not find. The user's answers enter it in the table,
// so it counts as present from here on.
void AskPresetDriveQuestions(Run& run) {
    const char preset = UpperAscii(run.settings.preset_installation_drive);
    if (!IsDriveLetter(preset) || !DriveIsAbsent(run, preset)) return;
    AskRemovable(run, preset);
    DriveEntry* e = EntryFor(run.drives, preset);
    // Taken as local unless the user says otherwise. That question is put only for a fixed drive
    // on a machine where network drives were found.
    e->remote_state = remote_state::kLocal;
    if (e->drive_kind == drive_kind::kFixed && run.drives.network_drive_count != 0) {
        const std::string text =
            std::string("Is drive ") + preset + " a local (NOT a remote network) drive?";
        if (ShortMessage(run, text, ShortKind::YesNo) == kNoLetter) {
            e->remote_state = remote_state::kRemote;
        }
    }
}

// Counts from scratch, so it can be called after any change of a kind; the totals are out of date
// until it is.
void CountDrives(DriveTable& table) {
    table.removable_drive_count = 0;
    table.fixed_drive_count = 0;
    for (const DriveEntry& e : table.entries) {
        if (e.drive_kind == drive_kind::kRemovable) ++table.removable_drive_count;
        if (e.drive_kind == drive_kind::kFixed) ++table.fixed_drive_count;
    }
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Anything that is not a letter counts as absent too.
bool DriveIsAbsent(const Run& run, char letter) {
    const DriveEntry* e = EntryFor(run.drives, letter);
    return e == nullptr || KindIsAbsent(e->drive_kind);
}

bool DriveIsPresent(const Run& run, char letter) {
    return IsDriveLetter(letter) && !DriveIsAbsent(run, letter);
}

// May put a question to the user: an unknown drive is settled by AskRemovable and the answer
// stored. An undetermined kind counts as fixed without asking.
bool DriveIsFixed(Run& run, char letter) {
    DriveEntry* e = EntryFor(run.drives, letter);
    if (e == nullptr) return false;
    if (e->drive_kind == drive_kind::kPresentUnknown) AskRemovable(run, letter);
    return e->drive_kind == drive_kind::kFixed || e->drive_kind == drive_kind::kUndetermined;
}

bool DriveIsRemovable(Run& run, char letter) {
    DriveEntry* e = EntryFor(run.drives, letter);
    // DriveIsFixed comes first and has by then asked about an unknown drive, so the kind read
    // below is the one just stored.
    if (e == nullptr || DriveIsFixed(run, letter) || DriveIsAbsent(run, letter)) return false;
    if (e->drive_kind == drive_kind::kPresentUnknown) AskRemovable(run, letter);
    return e->drive_kind == drive_kind::kRemovable;
}

// Asks the user only while the state is neither local nor remote, and stores the answer, so the
// question comes once for a drive.
bool DriveIsRemote(Run& run, char letter) {
    DriveEntry* e = EntryFor(run.drives, letter);
    if (e == nullptr || DriveIsAbsent(run, letter)) return false;
    if (e->remote_state == remote_state::kLocal) return false;
    if (e->remote_state == remote_state::kRemote) return true;
    const std::string text =
        std::string("Is drive ") + UpperAscii(letter) + " a remote network drive?";
    const bool remote = ShortMessage(run, text, ShortKind::YesNo) == kYesLetter;
    e->remote_state = remote ? remote_state::kRemote : remote_state::kLocal;
    return remote;
}

// Replaces the stored kind whatever it was, and recounts the drives so that the totals agree with
// the new kind.
void AskRemovable(Run& run, char letter) {
    DriveEntry* e = EntryFor(run.drives, letter);
    if (e == nullptr) return;
    // Kept and put back at the end, so that a question slipped in here does not replace an answer
    // the caller has yet to read.
    const uint8_t saved_answer = run.messages.short_answer;
    const std::string text = std::string("Is drive ") + UpperAscii(letter) +
                             " a removeable media type with a door handle?";
    const bool removable = ShortMessage(run, text, ShortKind::YesNo) == kYesLetter;
    e->drive_kind = removable ? drive_kind::kRemovable : drive_kind::kFixed;
    CountDrives(run.drives);
    run.messages.short_answer = saved_answer;
}

// The remote question comes first, so a drive of unknown state may lead to a message; a remote
// drive is not looked at further.
bool DriveIsRamDrive(Run& run, char letter) {
    if (!IsDriveLetter(letter) || DriveIsRemote(run, letter)) return false;
    return vpc::GetDiskClass(run.pc, IndexOf(letter)) == vpc::DiskClass::RamDisk;
}

bool DriveIsBernoulli(Run& run, char letter, bool hard_disks_count) {
    if (!IsDriveLetter(letter)) return false;
    const vpc::DiskClass c = vpc::GetDiskClass(run.pc, IndexOf(letter));
    return c == vpc::DiskClass::Bernoulli || (hard_disks_count && c == vpc::DiskClass::HardDisk);
}

// MediaCheck returns true when the user pressed Esc. AskQuit then takes over, and if the run goes
// on, the medium is checked again.
void SpaceCheck(Run& run, char letter) {
    letter = UpperAscii(letter);
    if (DriveIsAbsent(run, letter)) ScriptError(run, "space check for an invalid drive");
    MediaCheckOptions options;
    // Opening a file for reading is enough to see whether the medium answers, so nothing is
    // written for a question about space.
    options.test = MediaTest::Read;
    options.report_format = true;
    while (MediaCheck(run, letter, options)) AskQuit(run);
}

namespace {
// The 36h figures after the space check; nothing for a drive DOS does not answer for.
std::optional<vpc::DiskFree> DiskFigures(Run& run, char letter) {
    SpaceCheck(run, letter);
    // Cleared before and after the call, so that neither an old error nor a refusal of this one is
    // seen by a later check.
    ClearFileErrorState(run);
    const auto r = vpc::DosGetDiskFree(run.pc, IndexOf(letter) + 1);
    ClearFileErrorState(run);
    if (!r.ok()) return std::nullopt;
    return r.value;
}
}  // namespace

// Gives -1 when DOS has no figures for the drive, and at most 2,147,483,647 on larger ones.
// DriveTotalBytes follows the same rule.
int32_t DriveFreeBytes(Run& run, char letter) {
    const auto f = DiskFigures(run, letter);
    return f ? Saturate(f->free_bytes) : -1;
}

int32_t DriveTotalBytes(Run& run, char letter) {
    const auto f = DiskFigures(run, letter);
    return f ? Saturate(f->total_bytes) : -1;
}

// True means that the user broke off with Esc. False means that the check has ended, not that the
// medium is good: callers find that in media_write_protected and media_unformatted.
bool MediaCheck(Run& run, char letter, const MediaCheckOptions& options) {
    letter = UpperAscii(letter);
    kit::Delay(run.screen, kMediaCheckWaitMs);
    ClearFileErrorState(run);
    // DriveIsRemovable stands first, so an unknown drive is settled here even when no notice is
    // wanted.
    const bool notice = DriveIsRemovable(run, letter) && options.show_notice;
    if (notice) {
        ShortMessage(run, std::string("Checking the media of drive ") + letter + ".",
                     ShortKind::OneMoment);
        kit::Refresh(run.screen);  // nothing else shows the screen before the notice goes
    }
    // The notice belongs to the first round; once it is closed, further rounds run without it.
    bool notice_open = notice;
    FileGuardState& g = run.guard;
    const std::string root{letter, ':', '\\'};
    const std::string test_file = root + std::string(kMediaTestFile);
    for (;;) {
        // Reset in each round, so the flags describe the last attempt and not one the user has
        // since corrected.
        g.media_write_protected = false;
        g.media_unformatted = false;
        run.messages.drive_door_open = false;
        if (options.test == MediaTest::Write) {
            std::string made;
            const auto r = CreateTestFile(run, root, kMediaTestFile, made);
            if (r.ok()) RemoveTestFile(run, r.value, made);
            const uint16_t word = ReadFileErrorState(run);
            if (word == 0) {
                vpc::ClearErrorState(run.pc.error);
                run.guard.file_error_state = 0;
            }
        } else {
            // The test file need not exist: an error whose high byte is none of the codes handled
            // below ends the check like a success.
            const auto r = vpc::DosOpen(run.pc, test_file, vpc::OpenMode::Read);
            const uint16_t word = ReadFileErrorState(run);
            if (word == 0) {
                vpc::DosClose(run.pc, r.value);  // a test file that exists is not kept open
                vpc::ClearErrorState(run.pc.error);
            }
        }
        // Closed before any of the messages below is shown.
        if (notice_open) {
            CloseOneMoment(run);
            notice_open = false;
        }
        const uint16_t word = g.file_error_state;
        if (word != 0) {
            const uint8_t code = HighByte(word);
            // Without the request for a report, write protection is just noted in the flag and the
            // check ends with false.
            if (code == StoredCriticalCode(CriticalCode::WriteProtect)) {
                g.media_write_protected = true;
                if (options.test == MediaTest::Write && options.report_write_protect) {
                    if (ShortMessage(run, kWriteProtectedText, ShortKind::PressKey) ==
                        kit::kKeyEsc) {
                        return true;
                    }
                    // The user has had a chance to change the medium, so the whole test is run
                    // again.
                    continue;
                }
            } else if (code == StoredCriticalCode(CriticalCode::DriveNotReady) ||
                       code == StoredCriticalCode(CriticalCode::WriteFault)) {
                ReportFileError(run, kMediaReportText);
                // Esc ends the check only for a drive that is not ready; after a write fault it
                // has no such effect.
                if (code == StoredCriticalCode(CriticalCode::DriveNotReady) &&
                    run.messages.short_answer == kit::kKeyEsc) {
                    return true;
                }
            } else if (code == StoredCriticalCode(CriticalCode::Seek) ||
                       code == StoredCriticalCode(CriticalCode::SectorNotFound) ||
                       code == StoredCriticalCode(CriticalCode::GeneralFailure)) {
                g.media_unformatted = true;
                if (options.report_format) {
                    const std::string text =
                        std::string(UnformattedName(code)) + std::string(kUnformattedSuffix);
                    if (ShortMessage(run, text, ShortKind::PressKey) == kit::kKeyEsc) return true;
                    continue;
                }
            }
        }
        // The flag was cleared at the start of the round, so it was set during this one. Another
        // try follows only for callers that asked for write-protect reports.
        if (run.messages.drive_door_open && options.report_write_protect) continue;
        return false;
    }
}

// Empty means that the search itself ended with nothing found. A search that was given up returns
// false, so an unreadable medium is not taken for an empty one.
bool MediaIsEmpty(Run& run, char letter) {
    GuardedSearch search;
    const std::string pattern = std::string{letter, ':', '\\', '*', '.', '*'};
    if (!GuardedFindFirst(run, pattern, kMediaEmptyAttributes, search)) return false;
    return search.dos_result == vpc::dos_error::kNoMoreFiles ||
           search.dos_result == vpc::dos_error::kFileNotFound;
}

bool DirectoryAllowable(Run& run, std::string_view path) {
    // Refused here because CreateDirectoryPath would end the run for a path with too many
    // components.
    if (!SplitPath(path)) return false;
    const std::string deepest = CreateDirectoryPath(run, path, DirectoryMode::FindDeepest);
    const std::string folder = WithSingleBackslashes(deepest + "\\");
    ClearFileErrorState(run);
    std::string made;
    const auto r = CreateTestFile(run, folder, kDirectoryTestFile, made);
    const bool ok = r.ok();
    if (ok) RemoveTestFile(run, r.value, made);
    // A failed test is an answer, not an error to be reported later.
    ClearFileErrorState(run);
    return ok;
}

// Returns the path without its trailing backslash once it exists. With FindDeepest nothing is
// made, and the result for a missing path is the part before the first missing level, with its
// backslash. An absent drive ends the run in both modes.
std::string CreateDirectoryPath(Run& run, std::string_view path_in, DirectoryMode mode) {
    std::string path(path_in);
    if (path.size() != 3 && !path.empty() && path.back() == '\\') path.pop_back();
    if (path.size() >= 3 && path[1] == ':' && path[2] == '\\' && DriveIsAbsent(run, path[0])) {
        ShortMessage(run, std::string("Required drive ") + UpperAscii(path[0]) + " is not present.",
                     ShortKind::PressKey);
        EndRun(run);
    }
    if (!DirectoryExists(run, path)) {
        const auto parts = SplitPath(path);
        if (!parts) UnableToCreate(run, path);
        std::string partial;
        for (const std::string& part : *parts) {
            if (!partial.empty()) partial = WithSingleBackslashes(partial + "\\");
            const std::string remembered = partial;
            partial += part;
            if (DirectoryExists(run, partial)) continue;
            if (mode == DirectoryMode::FindDeepest) return remembered;
            // Comes back only when the level exists, so the next one always has its parent.
            MakeLevel(run, partial, path);
        }
    }
    if (ReadFileErrorState(run) != 0) UnableToCreate(run, path);
    return path;
}

// A removable drive gets the default figures without being asked, so no disk has to be inserted.
// No value means that the cluster size could not be found out.
std::optional<ClusterInfo> ClusterSize(Run& run, char letter) {
    if (DriveIsRemovable(run, letter)) return ClusterInfo{};
    if (!IsDriveLetter(letter)) return std::nullopt;
    ClearFileErrorState(run);
    const auto r = vpc::DosGetDiskFree(run.pc, IndexOf(letter) + 1);
    ClearFileErrorState(run);
    if (!r.ok()) return std::nullopt;
    const uint32_t size =
        static_cast<uint32_t>(r.value.bytes_per_sector) * r.value.sectors_per_cluster;
    // Zero would make the mask all ones and RoundToCluster divide by zero.
    if (size == 0) return std::nullopt;
    // The mask picks out the remainder when the size is a power of two: 512 bytes by 4 sectors
    // give 2048 and the mask 2047.
    return ClusterInfo{size, size - 1};
}

bool ClusterRoundingApplies(const Run& run) {
    return UpperAscii(run.vars.installation_drive) !=
           UpperAscii(run.settings.preset_installation_drive);
}

// With clusters of 2048 bytes, 5000 becomes 6144, 4096 stays, and 0 counts as one whole cluster.
uint32_t RoundToCluster(const Run& run, uint32_t size_bytes) {
    const uint32_t cluster = run.drives.cluster_bytes;
    if (size_bytes == 0) return cluster;
    if ((size_bytes & run.drives.cluster_mask) == 0) return size_bytes;
    // Computed in 64 bits, since rounding up a size close to 4 GB would wrap round to a small
    // number; the result is capped below.
    const uint64_t rounded = (static_cast<uint64_t>(size_bytes) / cluster + 1) * cluster;
    return static_cast<uint32_t>(std::min<uint64_t>(rounded, UINT32_MAX));
}

// The preset drive leaves the cluster figures untouched, and so does a drive whose cluster size
// cannot be found out.
void SetClusterDrive(Run& run, char letter) {
    if (UpperAscii(letter) == UpperAscii(run.settings.preset_installation_drive)) return;
    if (const auto c = ClusterSize(run, letter)) {
        run.drives.cluster_bytes = c->size_bytes;
        run.drives.cluster_mask = c->mask;
    }
}

std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') {
        parts.emplace_back(path.substr(0, 3));
        at = 3;
    }
    while (at < path.size() && path[at] == '\\') ++at;
    while (at < path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string_view::npos) end = path.size();
        // Components that are too long are cut, not refused. A doubled backslash inside the path
        // yields an empty component, and only those at the end are dropped.
        parts.emplace_back(path.substr(at, std::min(end - at, kMaxComponentChars)));
        at = end + 1;
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    if (parts.size() > kMaxPathComponents) return std::nullopt;
    return parts;
}

}  // namespace kvx
