// The media commands: DEFINEMEDIA names the destination diskettes, SETCURRENTMEDIATO says
// which diskette is in the drive, VERIFYCORRECTMEDIA checks a diskette by its name, label
// or a file on it.
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "core/run_end.h"
#include "engine/script_store.h"
#include "library/media.h"
#include "platform/drives.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "text/words.h"
#include "ui/messages.h"

namespace kvx {

namespace {

constexpr std::string_view kEndDefineMedia = "ENDDEFINEMEDIA";
constexpr std::string_view kInvalidSetCurrentMediaError = "invalid SetCurrentMediaTo instruction";
constexpr std::string_view kVolumeLabelTooLongError = "volume label too long";
constexpr std::string_view kFileNameTooLongError = "filename too long";
constexpr std::string_view kInvalidVerifyDriveError = "invalid VerifyCorrectMedia drive";
constexpr std::string_view kInvalidVerifyOptionError = "invalid VerifyCorrectMedia instruction";
constexpr std::string_view kUnrecognizedMediaText = "Unrecognized media.  Continue anyway?";
constexpr int32_t kLastMediaNumber = 255;
constexpr size_t kMaxVerifyLabelChars = 11;
constexpr size_t kMaxVerifyFileChars = 12;
constexpr size_t kMaxVerifyDiskNameChars = 80;
constexpr int kFirstDiskNameWord = 3;
constexpr int kLastDiskNameWord = 20;

// DEFINEMEDIA ... ENDDEFINEMEDIA
void DefineMediaStatement(Run& run) {
    MediaState& media = run.media;
    library::ClearDestinationMedia(media);
    for (;;) {
        const int next = run.store.current_line + 1;
        const std::string text = LineText(run, next, 0);
        if (ComparisonForm(text).find(kEndDefineMedia) != std::string::npos) break;
        if (media.destinations.size() >= kMaxDestinationMedia)
            ScriptError(run, library::kTooManyMediaError);
        Advance(run);
        if (run.store.current_line >= run.store.line_count)
            ScriptError(run, library::kMissingEndDefineMediaError);
        library::AddDestinationMedium(media, text);
    }
    // Onto the end line, so that the interpreter goes on after it.
    Advance(run);
}

// SETCURRENTMEDIATO n
void SetCurrentMediaToStatement(Run& run) {
    const NumberReading n = ReadNumber(run.words[2]);
    if (run.words.count < 2 || !n.ok() || n.value < 0 || n.value > kLastMediaNumber)
        ScriptError(run, kInvalidSetCurrentMediaError);
    const auto m = static_cast<uint8_t>(n.value);
    run.media.current_source = m;
    run.media.current_destination = m;
    if (m == 0) run.media.source_in_drive = false;
}

// Takes "KEYWORD = value" out of line: the value runs from the first non-blank after the
// "=" to the next blank, upper-cased. Nothing when the keyword is not in the line; a
// keyword not followed by "=" ends the run.
std::string TakeSetting(Run& run, std::string& line, std::string_view keyword) {
    const size_t at = UpperCase(line).find(keyword);
    if (at == std::string::npos) return {};
    size_t pos = at + keyword.size();
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') ScriptError(run, kInvalidVerifyOptionError);
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ') ++end;
    const std::string value = UpperCase(std::string_view(line).substr(pos, end - pos));
    line.erase(at, end - at);
    return value;
}

// VERIFYCORRECTMEDIA d disk name words ... [VOLUMELABEL=label] [FILENAME=name]
void VerifyCorrectMediaStatement(Run& run) {
    std::string line = run.statement_text;
    library::MediaExpectation expected;
    expected.volume_label = TakeSetting(run, line, "VOLUMELABEL");
    if (expected.volume_label.size() > kMaxVerifyLabelChars)
        ScriptError(run, kVolumeLabelTooLongError);
    expected.file_name = TakeSetting(run, line, "FILENAME");
    if (expected.file_name.size() > kMaxVerifyFileChars) ScriptError(run, kFileNameTooLongError);

    StatementWords words;
    SplitWords(line, words);
    const char letter = words[2].empty() ? ' ' : UpperAscii(words[2][0]);
    if (!IsDriveLetter(letter)) ScriptError(run, kInvalidVerifyDriveError);
    for (int n = kFirstDiskNameWord; n <= kLastDiskNameWord; ++n) {
        expected.disk_name += ' ';
        if (n <= words.count) expected.disk_name += words[n];
    }
    expected.disk_name.resize(std::min(expected.disk_name.size(), kMaxVerifyDiskNameChars));

    char drive = letter;
    if (!library::VerifyMedia(run, drive, expected)) return;
    if (!DriveIsRemovable(run, drive)) return;
    if (ShortMessage(run, kUnrecognizedMediaText, ShortKind::YesNo) != kYesLetter) EndRun(run);
}

constexpr CommandRow kMediaRows[] = {
    {"DEFINEMEDIA", DefineMediaStatement},
    {"SETCURRENTMEDIATO", SetCurrentMediaToStatement},
    {"VERIFYCORRECTMEDIA", VerifyCorrectMediaStatement},
};

}  // namespace

std::span<const CommandRow> MediaRows() {
    return kMediaRows;
}

}  // namespace kvx
