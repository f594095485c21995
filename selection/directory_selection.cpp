// The directory screen and its two callers: DETERMINEINSTALLATIONDIRECTORY and the
// automatic directory inquiry of the file commands.
#include "selection/directory_selection.h"

#include <algorithm>

#include "core/run.h"
#include "core/run_end.h"
#include "platform/drives.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/directory_name.h"
#include "ui/kit/screen.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

constexpr std::string_view kNoCreateWord = "NOCREATE";

bool HasDriveRoot(std::string_view path) {
    return path.find(":\\") != std::string_view::npos;
}

std::optional<std::string> FieldCheck(Run&, const std::string& path) {
    return InstallationPathCheck(path);
}

// The lines above the path field, by the fixed policy.
void FillDirectoryLines(Run& run, const DirectoryScreenOptions& o) {
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = std::string(kDirectoryScreenTitle);
    const uint8_t fixed = o.policies.fixed;
    const std::string figure = GroupThousands(o.space_needed);
    if (fixed == fixed_policy::kRequired) {
        lines[2] = ".cON A FIXED DRIVE";
        int choice_line = 4;
        if (o.space_needed != 0) {
            lines[4] = " You'll need " + figure + " bytes of available space. ";
            choice_line = 6;
        }
        lines[choice_line] = std::string(kMakeYourChoiceText);
    } else if (fixed < fixed_policy::kRequired) {
        lines[2] = ".cON A FIXED OR REMOVEABLE DRIVE ";
        int next = 4;
        if (fixed == fixed_policy::kRecommended) {
            lines[4] = " We recommend a fixed drive. ";
            next = 5;
        }
        if (o.space_needed != 0) {
            lines[next] = " You'll need an estimated " + figure + " bytes of available ";
            lines[next + 1] = " fixed drive space. ";
            next += 3;
        }
        lines[next] = std::string(kMakeYourChoiceText);
    }
}

bool AskYes(Run& run, const std::string& text) {
    return ShortMessage(run, text, ShortKind::YesNo) == kYesLetter;
}

void Tell(Run& run, std::string_view text) {
    ShortMessage(run, text, ShortKind::PressKey);
}

// The rules an answer must pass, in order; false after the message or the question that
// sends the user back to the field.
bool AnswerPasses(Run& run, const DirectoryScreenOptions& o, const std::string& path,
                  char start_drive, int32_t& space_needed) {
    if (const auto message = InstallationPathCheck(path)) {
        Tell(run, *message);
        return false;
    }
    const char letter = path[0];
    const std::string drive_text = std::string("Drive ") + letter;
    if (DriveIsAbsent(run, letter)) {
        Tell(run, drive_text + " is not present.");
        return false;
    }
    const DrivePolicies& p = o.policies;
    if (p.ram == ram_policy::kDisallow && DriveIsRamDrive(run, letter)) {
        Tell(run, kRamNotAllowedText);
        return false;
    }
    DriveEntry* entry = EntryFor(run.drives, letter);
    if (p.ram == ram_policy::kConfirm && DriveIsRamDrive(run, letter) &&
        entry->selection_mark == 0) {
        if (!AskYes(run, drive_text + " is a RAM drive.  Shall we use it?")) return false;
        entry->selection_mark = 1;
    }
    if (p.ram == ram_policy::kRequire && !DriveIsRamDrive(run, letter)) {
        Tell(run, kRamRequiredText);
        return false;
    }
    // The network rules ask DOS (or the user) only when one of them is in force.
    const bool remote = p.network <= network_policy::kDisallow &&
                        p.network != network_policy::kAllow && DriveIsRemote(run, letter);
    if (remote && p.network == network_policy::kDisallow) {
        Tell(run, kNoNetworkText);
        return false;
    }
    if (remote && p.network == network_policy::kConfirm &&
        !AskYes(run, drive_text + " is a network drive.  Shall we use it?"))
        return false;
    if (p.fixed == fixed_policy::kRequired && DriveIsRemovable(run, letter) &&
        !CountsAsFixed(run, p, letter)) {
        Tell(run, kFixedRequiredText);
        return false;
    }
    if (p.network == network_policy::kRequire && !remote) {
        Tell(run, kNetworkRequiredText);
        return false;
    }
    if (!DriveIsFixed(run, letter)) return true;
    // Typed onto another drive than the one the screen began with: the queued files are
    // measured again in that drive's clusters.
    if (letter != UpperAscii(start_drive)) {
        // Measured as if the typed drive were the installation drive already.
        const char before = run.vars.installation_drive;
        run.vars.installation_drive = letter;
        SetClusterDrive(run, letter);
        if (const int32_t queued = QueueSpaceNeeded(run); queued != 0) space_needed = queued;
        run.vars.installation_drive = before;
    }
    if (DriveFreeBytes(run, letter) > space_needed) return true;
    return !AskYes(run, drive_text + " might not have sufficient space.  Try another?");
}

void NetworkRightsWarning(Run& run, char letter) {
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = std::string(" Drive ") + letter + " is a network drive. Please be sure";
    lines[2] = " that you have adequate network rights before continuing.";
    MessageWindowSpec spec = PopupMessage(run, MessageKind::PressKey);
    spec.attr = run.screen_settings.attention_attr;
    kit::WindowHandle handle;
    std::string unused;
    MessageWindow(run, handle, spec, unused);
}

void CreateInstallationDirectory(Run& run, const std::string& path) {
    ShortMessage(run, std::string(kCreatingDirectoryText) + path, ShortKind::OneMoment);
    kit::Delay(run.screen, kCreatingNoticePauseMs);
    CreateDirectoryPath(run, path, DirectoryMode::Create);
    CloseOneMoment(run);
}

// Sets [InstallationDirectory] from an accepted answer; InstallationDrive follows it.
void TakeInstallationDirectory(Run& run, const std::string& path) {
    SetInstallationDirectory(run.vars, path);
    if (!run.vars.installation_directory.empty()) SetClusterDrive(run, run.vars.installation_drive);
}

}  // namespace

std::optional<std::string> InstallationPathCheck(std::string_view path) {
    std::string message = DirectoryNameCheck(path);
    if (!message.empty()) return message;
    const auto parts = SplitPath(path);
    if (!parts || parts->size() > kMaxDirectoryLevels + 1) return std::string(kTooDeepText);
    return std::nullopt;
}

std::string DirectoryScreen(Run& run, std::string default_directory,
                            const DirectoryScreenOptions& o) {
    const char start_drive = run.vars.installation_drive;
    int32_t space_needed = o.space_needed;
    if (!default_directory.empty() && default_directory[0] == kUndefinedInstallationDrive)
        default_directory.clear();
    std::string answer = std::move(default_directory);
    for (;;) {
        FillDirectoryLines(run, DirectoryScreenOptions{o.policies, space_needed, o.no_create});
        MessageWindowSpec spec = PopupMessage(run, MessageKind::Path);
        spec.path_check = FieldCheck;
        kit::WindowHandle handle;
        MessageWindow(run, handle, spec, answer);
        answer = std::string(TrimBlanks(answer));
        if (!answer.empty()) answer[0] = UpperAscii(answer[0]);
        if (AnswerPasses(run, o, answer, start_drive, space_needed)) break;
    }
    const char letter = answer[0];
    if (o.policies.rights_check && DriveIsRemote(run, letter) && !DirectoryAllowable(run, answer))
        NetworkRightsWarning(run, letter);
    if (!o.no_create && DriveIsFixed(run, letter)) CreateInstallationDirectory(run, answer);
    run.vars.installation_drive = letter;
    SetClusterDrive(run, letter);
    RedrawScreen(run);
    return answer;
}

void DetermineInstallationDirectory(Run& run, StatementWords& words) {
    DirectoryScreenOptions o;
    o.policies = DefaultPolicies(run);
    ReadDrivePolicyWords(words, o.policies);
    for (int n = 2; n <= words.count; ++n) {
        if (SameScriptText(words[n], kNoCreateWord)) o.no_create = true;
    }
    std::string directory;
    for (int n = 2; n <= std::min(words.count, kLastDirectoryWord); ++n) {
        const std::string_view word = TrimBlanks(words[n]);
        if (word.empty() || !DirectoryNameCheck(word).empty()) continue;
        directory = UpperCase(word);
        RemoveWord(words, n);
        break;
    }
    if (directory.empty()) directory = run.vars.installation_directory;
    for (int n = words.count; n >= 2; --n) {
        if (TrimBlanks(words[n]).empty() || SameScriptText(words[n], kNoCreateWord)) continue;
        const NumberReading reading = ReadNumber(words[n]);
        o.space_needed = reading.ok() ? reading.value : 0;
        break;
    }
    if (o.space_needed == 0) o.space_needed = QueueSpaceNeeded(run);

    if (!directory.empty() && !HasDriveRoot(directory)) {
        if (run.vars.installation_drive == kUndefinedInstallationDrive)
            SelectInstallationDrive(
                run, DriveListOptions{o.policies, DriveDisplay::DimShort, true, o.space_needed});
        const char drive = run.vars.installation_drive;
        directory = DriveIsFixed(run, drive) ? std::string{drive, ':', '\\'} + directory
                                             : std::string{drive, ':', '\\'};
    }
    if (HasDriveRoot(directory)) directory[0] = UpperAscii(run.vars.installation_drive);
    TakeInstallationDirectory(run, DirectoryScreen(run, directory, o));
}

void AutomaticDirectoryInquiry(Run& run) {
    if (!run.selection.directory_inquiry) return;
    const uint8_t requirement = DriveRequirement(run);
    const int32_t product_size = run.catalogue.product.installation_size;
    int32_t space_needed = 0;
    if (requirement == 1) {
        space_needed = product_size;
    } else if (requirement < fixed_policy::kUnstated) {
        space_needed = QueueSpaceNeeded(run);
        if (space_needed == 0) space_needed = product_size;
    }
    DrivePolicies p;
    p.fixed = requirement;
    p.ram = ram_policy::kUnquestioned;
    p.network = network_policy::kUnquestioned;
    p.rights_check = false;
    SelectInstallationDrive(run, DriveListOptions{p, DriveDisplay::DimShort, true, space_needed});

    const char drive = run.vars.installation_drive;
    std::string directory = run.vars.installation_directory;
    if (directory.empty()) {
        directory = std::string{drive, ':', '\\'};
    } else if (DriveIsFixed(run, drive) && !HasDriveRoot(directory)) {
        directory = std::string{drive, ':', '\\'} + directory;
    }
    TakeInstallationDirectory(
        run, DirectoryScreen(run, directory, DirectoryScreenOptions{p, space_needed, true}));
}

}  // namespace kvx
