// The media prompts on the virtual PC: a prompt is answered by changing the medium in the
// drive (the key script's <Media A 2>, the terminal's media hotkey) and pressing a key;
// the diskette is then checked and refused with the list of what is wanted until it fits.
// With automatic media the prompt first tries each medium of the drive with the same check
// and, when exactly one passes, puts it in and answers itself.
#include "library/media.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/run.h"
#include "core/run_end.h"
#include "library/catalogue.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/dos_files.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "ui/messages.h"

namespace kvx::library {

namespace {

// Volume labels are read from DOS 3.0 on.
constexpr uint8_t kVolumeLabelDosMajor = 3;

std::string WithoutDots(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '.') out += c;
    return out;
}

bool Blank(std::string_view text) {
    return TrimBlanks(text).empty();
}

// The three lines of d:\DISK.ID match the product and the disk name.
bool DiskIdMatches(Run& run, char drive, std::string_view disk_name) {
    const std::string path = std::string{drive, ':', '\\'} + std::string(kDiskIdFile);
    if (!FileExists(run, path)) return false;
    GuardedFile file;
    file.name = path;
    file.text = true;
    if (!GuardedTextFileOp(run, FileOp::Open, file)) return false;
    const std::string product = ReadTextLine(run, file, kDiskIdLineChars);
    const std::string version = ReadTextLine(run, file, kDiskIdLineChars);
    const std::string name = ReadTextLine(run, file, kDiskIdLineChars);
    GuardedTextFileOp(run, FileOp::Close, file);
    const codec::ProductRecord& p = run.catalogue.product;
    return codec::SameCatalogueText(product, p.product_name) &&
           codec::SameCatalogueText(version, p.version_text) &&
           codec::SameCatalogueText(name, disk_name);
}

bool SpaceTestPasses(Run& run, char drive, int32_t expected) {
    if (expected == kFreeSpaceNeverSeen) return true;
    if (expected == kFreeSpaceMustBeEmpty) return MediaIsEmpty(run, drive);
    return FreeBytesNow(run, drive) == expected;
}

// The label, the file and the DISK.ID lines: the diskette in drive is the one expected.
bool RightDiskette(Run& run, char drive, const MediaExpectation& e) {
    if (e.check_disk_id && !DiskIdMatches(run, drive, e.disk_name)) return false;
    if (!Blank(e.volume_label) && vpc::GetDosVersion(run.pc).major >= kVolumeLabelDosMajor) {
        if (!EqualNoCase(WithoutDots(ReadVolumeLabel(run, drive)),
                         WithoutDots(TrimBlanks(e.volume_label))))
            return false;
    }
    if (!Blank(e.file_name)) {
        if (!FileExists(run, std::string{drive, ':', '\\'} + std::string(TrimBlanks(e.file_name))))
            return false;
    }
    return true;
}

// Everything but the prompt: the check a media prompt makes of the diskette in drive,
// and the one the automatic search makes of each medium of the drive.
bool ExpectedDiskette(Run& run, char drive, const MediaExpectation& e) {
    return SpaceTestPasses(run, drive, e.free_bytes) && RightDiskette(run, drive, e);
}

// ---- the automatic media search (the profile's auto_media, --auto-media) ----

constexpr std::string_view kHostLinePrefix = "korvanex: ";
constexpr std::string_view kWaitingText = "; waiting at the prompt";

// One prompt's searches: each drive is searched once, whatever the user types.
struct AutoSearch {
    uint8_t destination = 0;  // the destination diskette asked for; 0: none
    std::string searched;     // the drive letters searched already
};

// What the prompt asks for, as the line on standard error names it: the disk name, else
// the volume label, else the file that must be there.
std::string WantedName(const MediaExpectation& e) {
    for (std::string_view text : {std::string_view(e.disk_name), std::string_view(e.volume_label),
                                  std::string_view(e.file_name)}) {
        if (!Blank(text)) return std::string(TrimBlanks(text));
    }
    return "the diskette asked for";
}

// "1 and 3", "1, 2 and 4".
std::string NumberList(const std::vector<int>& numbers) {
    std::string out;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i != 0) out += i + 1 == numbers.size() ? " and " : ", ";
        out += std::to_string(numbers[i]);
    }
    return out;
}

// A line for the user outside the DOS screen: standard error, and the terminal's notice.
void HostLine(Run& run, const std::string& text) {
    if (run.host_notes != nullptr) *run.host_notes << kHostLinePrefix << text << '\n' << std::flush;
    kit::ShowNotice(run.screen, text);
}

// Among media that pass alike, a destination diskette takes the one given to it before,
// else the first empty one not given to another destination diskette: a list of blank
// diskettes is taken in order.
int ChooseDestinationMedium(MediaState& media, char drive, uint8_t m,
                            const std::vector<int>& passed, const std::vector<int>& empty) {
    const DestinationMedium& own = media.destinations[m - 1];
    if (own.auto_drive == drive &&
        std::find(passed.begin(), passed.end(), own.auto_medium) != passed.end())
        return own.auto_medium;
    for (int n : empty) {
        bool taken = false;
        for (size_t i = 0; i < media.destinations.size(); ++i) {
            const DestinationMedium& other = media.destinations[i];
            if (i + 1 != m && other.auto_drive == drive && other.auto_medium == n) taken = true;
        }
        if (!taken) return n;
    }
    return 0;
}

// Looks among the media of drive for the one the prompt's check passes and puts it in;
// one line on standard error says which, or why the prompt waits for the user. True when
// the drive now holds the diskette asked for.
bool AutoInsert(Run& run, char drive, const MediaExpectation& e, AutoSearch& search) {
    if (!run.pc.profile.auto_media || search.searched.find(drive) != std::string::npos)
        return false;
    search.searched += drive;
    const int count = vpc::RemovableMediaCount(run.pc, drive);
    if (count == 0) return false;
    const std::string drive_name = std::string(1, drive) + ":";
    const std::string wanted = WantedName(e);
    std::vector<int> empty;
    const std::vector<int> passed = vpc::MediaPassing(run.pc, drive, [&](int n) {
        if (!ExpectedDiskette(run, drive, e)) return false;
        if (search.destination != 0 && MediaIsEmpty(run, drive)) empty.push_back(n);
        return true;
    });
    ClearFileErrorState(run);
    int chosen = passed.size() == 1 ? passed.front() : 0;
    const uint8_t m = search.destination;
    const bool destination = m >= 1 && m <= run.media.destinations.size();
    if (chosen == 0 && destination && passed.size() > 1)
        chosen = ChooseDestinationMedium(run.media, drive, m, passed, empty);
    if (chosen == 0) {
        if (passed.empty()) {
            HostLine(run, drive_name +
                              (count == 1 ? std::string(" the drive's one disk is not ")
                                          : " none of the drive's " + std::to_string(count) +
                                                " disks is ") +
                              wanted + std::string(kWaitingText));
        } else {
            HostLine(run, drive_name + " disks " + NumberList(passed) +
                              (passed.size() == 2 ? " are both " : " are all ") + wanted +
                              std::string(kWaitingText));
        }
        return false;
    }
    const vpc::Medium* before = vpc::ReadyMedium(run.pc, vpc::DriveIndex(drive));
    const bool already_in =
        before != nullptr && vpc::FindDrive(run.pc, vpc::DriveIndex(drive))->inserted == chosen;
    vpc::InsertMedium(run.pc, drive, chosen);
    if (destination) {
        run.media.destinations[m - 1].auto_drive = drive;
        run.media.destinations[m - 1].auto_medium = chosen;
    }
    HostLine(run, drive_name + " disk " + std::to_string(chosen) + " (" + wanted + ")" +
                      (already_in ? " already in" : " inserted"));
    return true;
}

void FillWrongDisketteLines(Run& run, char drive, const MediaExpectation& e) {
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = " Please insert the following media ";
    lines[2] = std::string(" into drive ") + drive + ".";
    int k = 4;
    if (e.check_disk_id) {
        lines[4] = "   Product: " + run.catalogue.product.product_name;
        lines[5] = "   Version: " + run.catalogue.product.version_text;
        k = 6;
    }
    lines[k++] = "   Disk name: " + e.disk_name;
    if (!Blank(e.file_name)) lines[k++] = "   With file: " + e.file_name;
    if (!Blank(e.volume_label)) lines[k++] = "   Volume Label: " + WithoutDots(e.volume_label);
    ++k;
    lines[k++] = " To use another drive, enter the drive letter below. ";
    lines[k] = " To quit trying, press <Esc>. ";
}

}  // namespace

MediaDefinition SplitMediaDefinition(std::string_view definition) {
    MediaDefinition d;
    const size_t semi = definition.find(';');
    if (semi == std::string_view::npos) {
        d.disk_name = std::string(TrimBlanks(definition));
        return d;
    }
    d.disk_name = std::string(TrimBlanks(definition.substr(0, semi)));
    d.volume_label = std::string(definition.substr(semi + 1, kMaxMediaLabelChars));
    return d;
}

void ClearDestinationMedia(MediaState& media) {
    media.destinations.clear();
}

bool AddDestinationMedium(MediaState& media, std::string_view definition) {
    if (media.destinations.size() >= kMaxDestinationMedia) return false;
    media.destinations.push_back(
        {std::string(definition.substr(0, kMaxMediaDefinitionChars)), kFreeSpaceNeverSeen});
    return true;
}

int32_t DestinationMediaCount(const MediaState& media) {
    return static_cast<int32_t>(media.destinations.size());
}

int32_t& RememberedFreeSpace(MediaState& media, uint8_t m) {
    return media.destinations.at(static_cast<size_t>(m) - 1).remembered_free_bytes;
}

std::string ReadVolumeLabel(Run& run, char drive) {
    const int index = vpc::DriveIndex(drive);
    if (index < 0) return {};
    const auto r = vpc::DosGetVolumeLabel(run.pc, index + 1);
    ClearFileErrorState(run);
    if (!r.ok()) return {};
    std::string label = r.value;
    if (const size_t dot = label.find('.'); dot != std::string::npos) label.erase(dot, 1);
    return label;
}

int32_t FreeBytesNow(Run& run, char drive) {
    const int index = vpc::DriveIndex(drive);
    if (index < 0) return -1;
    const auto free = vpc::DriveFreeBytes(run.pc, index);
    return free ? static_cast<int32_t>(*free) : -1;
}

namespace {

// VerifyMedia within one prompt's automatic searches.
bool VerifySearching(Run& run, char& drive, const MediaExpectation& expected, AutoSearch& search) {
    drive = UpperAscii(drive);
    if (DriveIsFixed(run, drive)) return false;
    const char original = drive;
    for (;;) {
        const bool gave_up = MediaCheck(run, drive, MediaCheckOptions{});
        if (gave_up) return true;
        if (ExpectedDiskette(run, drive, expected)) return false;

        const bool inserted = AutoInsert(run, drive, expected, search);
        FillWrongDisketteLines(run, drive, expected);
        MessageWindowSpec spec = PopupMessage(run, MessageKind::Char);
        spec.answered_for_user = inserted;
        std::string answer(1, drive);
        kit::WindowHandle handle;
        MessageWindow(run, handle, spec, answer);
        if (run.messages.escaped) return true;
        const char typed = answer.empty() ? drive : UpperAscii(answer[0]);
        if (!IsDriveLetter(typed)) continue;
        if (DriveIsAbsent(run, typed)) {
            const std::string q = std::string("Drive ") + typed + " is not present.  Try again?";
            if (ShortMessage(run, q, ShortKind::YesNo) != kYesLetter) return true;
            drive = original;
        } else if (DriveIsFixed(run, typed)) {
            const std::string q =
                std::string("Drive ") + typed + " is a non-removable drive.  Try again?";
            if (ShortMessage(run, q, ShortKind::YesNo) != kYesLetter) return true;
            drive = original;
        } else {
            drive = typed;
        }
    }
}

}  // namespace

bool VerifyMedia(Run& run, char& drive, const MediaExpectation& expected) {
    AutoSearch search;
    return VerifySearching(run, drive, expected, search);
}

void MediaNecessary(Run& run) {
    if (ShortMessage(run, kMediaNecessaryText, ShortKind::YesNo) == kYesLetter) return;
    AskQuit(run);
}

void PromptForMedia(Run& run, char drive, bool remember, uint8_t m, bool is_source) {
    drive = UpperAscii(drive);
    MediaState& media = run.media;
    MediaExpectation expected;
    if (is_source) {
        const char destination = run.install.destination_drive;
        if (media.current_destination != 0 && remember && destination != '\0' &&
            media.current_destination <= media.destinations.size()) {
            RememberedFreeSpace(media, media.current_destination) = FreeBytesNow(run, destination);
        }
        if (destination == drive && DriveIsRemovable(run, drive)) media.current_destination = 0;
        const codec::SourceMediaRecord* record = SourceMediaByNumber(run.catalogue, m);
        if (record == nullptr) ScriptError(run, kUnknownSourceMediaError);
        media.current_source = m;
        expected.disk_name = record->disk_name;
        expected.volume_label = record->volume_label;
        expected.file_name = record->required_file;
        expected.check_disk_id = run.catalogue.product.disk_id_check != 0;
    } else {
        if (media.skip_next_insertion_prompt) {
            media.skip_next_insertion_prompt = false;
            media.current_destination = m;
            media.destination_pass = m;
            if (m >= 1 && m <= media.destinations.size())
                RememberedFreeSpace(media, m) = FreeBytesNow(run, drive);
            return;
        }
        if (m < 1 || m > media.destinations.size()) ScriptError(run, kUnknownDestinationMediaError);
        media.current_destination = m;
        media.destination_pass = m;
        const MediaDefinition d = SplitMediaDefinition(media.destinations[m - 1].definition);
        expected.disk_name = d.disk_name;
        expected.volume_label = d.volume_label;
        const int32_t remembered = RememberedFreeSpace(media, m);
        expected.free_bytes = media.require_empty && remembered == kFreeSpaceNeverSeen
                                  ? kFreeSpaceMustBeEmpty
                                  : remembered;
    }
    if (DriveIsFixed(run, drive)) return;
    // The terminal's media hotkey changes the medium of the drive asked about.
    run.pc.last_media_drive = vpc::DriveIndex(drive);
    AutoSearch search;
    search.destination = is_source ? 0 : m;
    // Found: the prompt is shown for a moment and goes on as if the user had pressed a key.
    bool answered = AutoInsert(run, drive, expected, search);
    if (!answered) ErrorBeep(run);

    for (;;) {
        MessageLines& lines = run.messages.lines;
        ClearMessageLines(lines);
        lines[1] = std::string(" Please insert the ") + (is_source ? "original" : "new") + " " +
                   expected.disk_name;
        lines[2] = std::string(" media into drive ") + drive + ".";
        MessageWindowSpec spec = PopupMessage(run, MessageKind::PressKey);
        spec.y = kMediaPromptTop;
        spec.skip_allowed = true;
        spec.answered_for_user = answered;
        answered = false;
        kit::WindowHandle handle;
        std::string answer;
        MessageWindow(run, handle, spec, answer);
        if (run.messages.escaped) {
            MediaNecessary(run);
            continue;
        }
        char checked = drive;
        if (VerifySearching(run, checked, expected, search)) {
            MediaNecessary(run);
            continue;
        }
        break;
    }
    if (is_source) {
        media.source_in_drive = true;
    } else {
        RememberedFreeSpace(media, m) = FreeBytesNow(run, drive);
    }
}

}  // namespace kvx::library
