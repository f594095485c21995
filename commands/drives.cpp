// DEFINEDRIVE: the script's own word on a drive's kind and whether it is remote.
#include <string>

#include "commands/rows.h"
#include "core/platform_state.h"
#include "core/run.h"
#include "core/run_end.h"
#include "platform/drives.h"
#include "text/ascii.h"

namespace kvx {

namespace {

// DEFINEDRIVE d FIXED|REMOVEABLE|ABSENT|LOCAL|REMOTE ...
void DefineDriveStatement(Run& run) {
    const StatementWords& w = run.words;
    // Only the first character of word 2 counts, so "C" and "C:" pick the same entry, and a
    // missing word is looked up as a blank.
    const char letter = w[2].empty() ? ' ' : w[2][0];
    DriveEntry* e = EntryFor(run.drives, letter);
    if (e == nullptr) ScriptError(run, "invalid DefineDrive drive");
    // Settings apply from left to right, straight into the entry. Kind and remote state are
    // separate fields, so "FIXED REMOTE" sets both, while of two words for the same field the
    // later wins: "FIXED ABSENT" leaves the drive absent. Words before an unknown one have already
    // taken effect when the error is raised.
    for (int n = 3; n <= w.count; ++n) {
        const std::string setting = ComparisonForm(w[n]);
        if (setting == "FIXED") {
            e->drive_kind = drive_kind::kFixed;
        } else if (setting == "REMOVEABLE") {
            e->drive_kind = drive_kind::kRemovable;
        } else if (setting == "ABSENT") {
            e->drive_kind = drive_kind::kAbsent;
        } else if (setting == "LOCAL") {
            e->remote_state = remote_state::kLocal;
        } else if (setting == "REMOTE") {
            e->remote_state = remote_state::kRemote;
        } else {
            ScriptError(run, "unknown DefineDrive setting");
        }
    }
}

constexpr CommandRow kDriveRows[] = {
    {"DEFINEDRIVE", DefineDriveStatement},
};

}  // namespace

std::span<const CommandRow> DriveRows() {
    return kDriveRows;
}

}  // namespace kvx
