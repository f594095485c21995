// DETERMINEINSTALLATIONDRIVE, DETERMINEINSTALLATIONDIRECTORY and DIRECTORYINQUIRY.
#include <optional>
#include <string>

#include "commands/rows.h"
#include "core/run.h"
#include "selection/directory_selection.h"
#include "selection/drive_selection.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace kvx {

namespace {

// A whole number other than 0 in the word, else nothing.
std::optional<int32_t> SpaceWord(const std::string& word) {
    const NumberReading reading = ReadNumber(word);
    if (!reading.ok() || reading.value == 0) return std::nullopt;
    return reading.value;
}

// DETERMINEINSTALLATIONDRIVE [space] [SHOWADEQUATEDRIVES|SHOWDRIVESWITHSPACE] [NOGRAY]
//   [drive rules]
void DetermineInstallationDriveStatement(Run& run) {
    StatementWords& words = run.words;
    DriveListOptions o;
    o.policies = DefaultPolicies(run);
    ReadDrivePolicyWords(words, o.policies);
    int n = 2;
    while (n <= words.count) {
        const std::string word = ComparisonForm(words[n]);
        if (word == "NOGRAY") {
            o.dimming = false;
            RemoveWord(words, n);
            continue;
        }
        if (word == "SHOWADEQUATEDRIVES") o.display = DriveDisplay::AdequateOnly;
        if (word == "SHOWDRIVESWITHSPACE") o.display = DriveDisplay::WithSpace;
        ++n;
    }
    if (const auto space = SpaceWord(words[2])) {
        o.space_needed = *space;
    } else if (const auto third = SpaceWord(words[3])) {
        o.space_needed = *third;
    } else {
        o.space_needed = QueueSpaceNeeded(run);
    }
    SelectInstallationDrive(run, o);
    DeriveInstallationDirectory(run);
}

// DETERMINEINSTALLATIONDIRECTORY [directory] [space] [drive rules] [NOCREATE]
void DetermineInstallationDirectoryStatement(Run& run) {
    DetermineInstallationDirectory(run, run.words);
}

// DIRECTORYINQUIRY ON|OFF
void DirectoryInquiryStatement(Run& run) {
    run.selection.directory_inquiry = ReadOnOff(run, run.words[2], "DirectoryInquiry");
}

constexpr CommandRow kSelectionRows[] = {
    {"DETERMINEINSTALLATIONDRIVE", DetermineInstallationDriveStatement},
    {"DETERMINEINSTALLATIONDIRECTORY", DetermineInstallationDirectoryStatement},
    {"DIRECTORYINQUIRY", DirectoryInquiryStatement},
};

}  // namespace

std::span<const CommandRow> SelectionRows() {
    return kSelectionRows;
}

}  // namespace kvx
