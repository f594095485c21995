// The media prompts on the virtual PC: a prompt is answered by changing the medium in the
// drive (the key script's <Media A 2>, the terminal's media hotkey) and pressing a key;
// the diskette is then checked and refused with the list of what is wanted until it fits.
#include "library/media.h"

#include <string>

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

// Everything but the prompt: the diskette in drive is the one expected.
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

bool VerifyMedia(Run& run, char& drive, const MediaExpectation& expected) {
    drive = UpperAscii(drive);
    if (DriveIsFixed(run, drive)) return false;
    const char original = drive;
    for (;;) {
        const bool gave_up = MediaCheck(run, drive, MediaCheckOptions{});
        if (gave_up) return true;
        if (SpaceTestPasses(run, drive, expected.free_bytes) && RightDiskette(run, drive, expected))
            return false;

        FillWrongDisketteLines(run, drive, expected);
        MessageWindowSpec spec = PopupMessage(run, MessageKind::Char);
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
    ErrorBeep(run);

    for (;;) {
        MessageLines& lines = run.messages.lines;
        ClearMessageLines(lines);
        lines[1] = std::string(" Please insert the ") + (is_source ? "original" : "new") + " " +
                   expected.disk_name;
        lines[2] = std::string(" media into drive ") + drive + ".";
        MessageWindowSpec spec = PopupMessage(run, MessageKind::PressKey);
        spec.y = kMediaPromptTop;
        spec.skip_allowed = true;
        kit::WindowHandle handle;
        std::string answer;
        MessageWindow(run, handle, spec, answer);
        if (run.messages.escaped) {
            MediaNecessary(run);
            continue;
        }
        char checked = drive;
        if (VerifyMedia(run, checked, expected)) {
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
