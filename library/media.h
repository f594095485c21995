// The MediaTable and the media prompts: the destination diskettes a script defines, the
// source diskettes of the catalogue, and PromptForMedia, which asks for a given diskette
// and checks the one put in (DISK.ID, volume label, a file that must exist, or the free
// space the diskette showed when it was last in the drive) until the right one is there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/media_state.h"

namespace kvx {
struct Run;
}

namespace kvx::library {

inline constexpr std::string_view kTooManyMediaError = "too many media defined";
inline constexpr std::string_view kMissingEndDefineMediaError = "missing EndDefineMedia line";
inline constexpr std::string_view kUnknownSourceMediaError = "unknown source media";
inline constexpr std::string_view kUnknownDestinationMediaError = "unknown destination media";
inline constexpr std::string_view kMediaNecessaryText = "Media is necessary.  Continue trying?";
inline constexpr std::string_view kDiskIdFile = "DISK.ID";
inline constexpr size_t kDiskIdLineChars = 80;
// The top row of the insertion prompt.
inline constexpr int kMediaPromptTop = 11;

// A destination definition taken apart: the disk name is the text before the first ";"
// without surrounding blanks (all of it without a ";"), the label the text after it, cut
// to 12 characters.
struct MediaDefinition {
    std::string disk_name;
    std::string volume_label;
};
MediaDefinition SplitMediaDefinition(std::string_view definition);

// Forgets every destination medium (DEFINEMEDIA starts so).
void ClearDestinationMedia(MediaState& media);
// Appends a destination medium never seen; false when 26 are defined already.
bool AddDestinationMedium(MediaState& media, std::string_view definition);
// DestinationMediaCount, the value of MEDIACOUNT.
int32_t DestinationMediaCount(const MediaState& media);
// RememberedFreeSpace of destination medium m, 1 .. DestinationMediaCount.
int32_t& RememberedFreeSpace(MediaState& media, uint8_t m);

// The volume label of a drive as the directory search reports it, with its first "."
// removed; empty when the drive has none (or cannot tell).
std::string ReadVolumeLabel(Run& run, char drive);

// What VerifyMedia checks the diskette in the drive against.
struct MediaExpectation {
    std::string disk_name;
    std::string file_name;     // blank: no file is required
    std::string volume_label;  // blank: the label is not checked
    bool check_disk_id = false;
    int32_t free_bytes = kFreeSpaceNeverSeen;  // or kFreeSpaceMustBeEmpty, or an exact figure
};

// The check and prompt loop for one diskette: checks the diskette in drive, and for a
// wrong one shows what is wanted and lets the user put the right one in, name another
// drive (drive then holds it) or give up with Esc. Returns true when the user gave up.
// A fixed drive passes at once. With the machine's auto_media the prompt first looks among
// the drive's media for the one the check passes (once per drive).
bool VerifyMedia(Run& run, char& drive, const MediaExpectation& expected);

// "Media is necessary.  Continue trying?": No asks the quit confirmation (the run ends on
// Yes); returns when the prompt is to be repeated.
void MediaNecessary(Run& run);

// Makes sure source diskette m (is_source) or destination diskette m is in drive, asking as
// often as needed. remember: a destination diskette taken out for a source one first has
// its free space remembered. A fixed drive asks nothing. The caller closes any file open
// on the drive first. Ends the run with "unknown source media" or "unknown destination
// media" for a number that is not defined. With the machine's auto_media the diskette is
// first looked for among the drive's media, as VerifyMedia does; blank destination
// diskettes that pass alike are taken in the order of the drive's media.
void PromptForMedia(Run& run, char drive, bool remember, uint8_t m, bool is_source);

// The free space of the diskette in a drive now, read from DOS without prompts; -1 when the
// drive has no readable medium.
int32_t FreeBytesNow(Run& run, char drive);

}  // namespace kvx::library
