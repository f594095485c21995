// The drive selection: the fit drives in letter order, each with its kind and free space,
// dimmed or left out by the display rule, chosen from the shared menu and checked.
#include "selection/drive_selection.h"

#include <algorithm>
#include <list>
#include <vector>

#include "core/run.h"
#include "core/run_end.h"
#include "library/queue.h"
#include "platform/drives.h"
#include "text/ascii.h"
#include "text/numbers.h"
#include "ui/directory_name.h"
#include "ui/menu.h"
#include "ui/messages.h"
#include "ui/screen_settings.h"

namespace kvx {

namespace {

// The pick-list commands the drive letters yield: the first letter's, then one per letter.
constexpr int kFirstLetterCommand = static_cast<int>(kit::PickCommand::User) + 1;

struct DriveItem {
    char letter = 'A';
    std::string text;
    bool dimmed = false;
};

char LetterAt(int index) {
    return static_cast<char>('A' + index);
}

// Whether a present drive may be listed under the rules.
bool DriveFits(Run& run, const DrivePolicies& p, char letter) {
    if (DriveIsAbsent(run, letter)) return false;
    if (p.network == network_policy::kRequire || p.network == network_policy::kDisallow) {
        const bool remote = DriveIsRemote(run, letter);
        if (p.network == network_policy::kDisallow && remote) return false;
        if (p.network == network_policy::kRequire && !remote) return false;
    }
    if (p.ram == ram_policy::kRequire || p.ram == ram_policy::kDisallow) {
        const bool ram = DriveIsRamDrive(run, letter);
        if (p.ram == ram_policy::kDisallow && ram) return false;
        if (p.ram == ram_policy::kRequire && !ram) return false;
    }
    if (p.fixed == fixed_policy::kRequired && DriveIsRemovable(run, letter) &&
        !CountsAsFixed(run, p, letter))
        return false;
    return true;
}

// The list of fit drives; those the display rule drops are not in it.
std::vector<DriveItem> ListDrives(Run& run, const DriveListOptions& o) {
    std::vector<DriveItem> items;
    for (int i = 0; i < kDriveLetters; ++i) {
        const char letter = LetterAt(i);
        if (!DriveFits(run, o.policies, letter)) continue;
        DriveItem item{letter, "", false};
        if (DriveIsFixed(run, letter)) {
            const int32_t free_bytes = DriveFreeBytes(run, letter);
            if (o.display == DriveDisplay::WithSpace && free_bytes <= 0) continue;
            if (free_bytes < o.space_needed) {
                if (o.display == DriveDisplay::AdequateOnly) continue;
                item.dimmed = o.dimming;
            }
            item.text = FixedDriveItemText(letter, DriveIsRemote(run, letter), free_bytes);
        } else if (DriveIsRemovable(run, letter)) {
            item.text = RemovableDriveItemText(letter);
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool Adequate(Run& run, char letter, int32_t space_needed) {
    return DriveFreeBytes(run, letter) > space_needed;
}

void SetInstallationDrive(Run& run, char letter) {
    run.vars.installation_drive = UpperAscii(letter);
    SetClusterDrive(run, run.vars.installation_drive);
}

// A REQUIREFIXED product on a machine with one fixed drive: that drive, with a question
// when its free space is short.
void TakeSingleFixedDrive(Run& run, int32_t space_needed) {
    for (int i = 0; i < kDriveLetters; ++i) {
        const char letter = LetterAt(i);
        if (!DriveIsFixed(run, letter)) continue;
        SetInstallationDrive(run, letter);
        if (Adequate(run, letter, space_needed)) return;
        MessageLines& lines = run.messages.lines;
        ClearMessageLines(lines);
        lines[1] = " This installation requires a fixed drive. ";
        lines[2] = std::string(" However, drive ") + letter + " appears to have inadequate";
        lines[3] = " space. ";
        lines[5] = " Do you wish to continue? ";
        MessageWindowSpec spec = PopupMessage(run, MessageKind::YesNo);
        spec.y = kDriveInfoTop;
        kit::WindowHandle handle;
        std::string answer;
        MessageWindow(run, handle, spec, answer);
        if (answer == std::string(1, kNoLetter)) EndRun(run);
        return;
    }
}

void ShowDriveInformation(Run& run, int32_t space_needed, kit::WindowHandle& handle) {
    MessageLines& lines = run.messages.lines;
    ClearMessageLines(lines);
    lines[1] = std::string(kDriveScreenTitle);
    int next = 3;
    if (space_needed != 0) {
        lines[3] = " You need " + GroupThousands(space_needed) + " bytes of available space ";
        lines[4] = " for fixed drive installation. ";
        next = 6;
    }
    lines[next] = " Press the letter for the drive of your choice or use the ";
    lines[next + 1] = " arrow keys, then press <Enter>. ";
    lines[next + 2] = ".L";
    MessageWindowSpec spec = PopupMessage(run, MessageKind::Open);
    spec.y = kDriveInfoTop;
    std::string unused;
    MessageWindow(run, handle, spec, unused);
}

bool AskYes(Run& run, const std::string& text) {
    return ShortMessage(run, text, ShortKind::YesNo) == kYesLetter;
}

// The checks of a chosen drive; false when the user wants another drive.
bool AcceptChosenDrive(Run& run, const DriveListOptions& o, char start_drive, char letter,
                       int32_t& space_needed) {
    if (!DriveIsPresent(run, letter) &&
        AskYes(run, std::string("Drive ") + letter + " isn't present.  Try another?"))
        return false;
    DriveEntry* entry = EntryFor(run.drives, letter);
    if (o.policies.ram == ram_policy::kConfirm && DriveIsRamDrive(run, letter) &&
        entry->selection_mark == 0) {
        if (!AskYes(run, std::string("Drive ") + letter + " is a RAM drive.  Shall we use it?"))
            return false;
        entry->selection_mark = 1;
    }
    if (letter != UpperAscii(start_drive)) {
        if (const int32_t queued = QueueSpaceNeeded(run); queued != 0) space_needed = queued;
    }
    if (DriveIsFixed(run, letter) && !Adequate(run, letter, space_needed) &&
        !AskYes(run, std::string("Drive ") + letter +
                         " doesn't have sufficient space.  Continue anyway?"))
        return false;
    return true;
}

// The first item that is not dimmed (item 1 when all are).
int FirstBrightItem(const std::vector<DriveItem>& items) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [](const DriveItem& item) { return !item.dimmed; });
    return it == items.end() ? 1 : static_cast<int>(it - items.begin()) + 1;
}

// The menu over the items, starting at current: letters move the highlight to their drive,
// Esc does nothing. Returns the chosen drive's letter.
char ChooseFromMenu(Run& run, const std::vector<DriveItem>& items, int& current) {
    PickKeyOverride no_escape(run.screen, kit::kKeyEsc, kit::PickCommand::None);
    std::list<PickKeyOverride> letter_keys;
    for (const DriveItem& item : items) {
        const auto command =
            static_cast<kit::PickCommand>(kFirstLetterCommand + (item.letter - 'A'));
        letter_keys.emplace_back(run.screen, static_cast<kit::KeyCode>(item.letter), command);
        letter_keys.emplace_back(run.screen, static_cast<kit::KeyCode>(LowerAscii(item.letter)),
                                 command);
    }
    MenuSpec spec;
    spec.items = [&items](int n) {
        const DriveItem& item = items[static_cast<size_t>(n - 1)];
        return kit::PickItem{item.text, item.dimmed};
    };
    spec.count = static_cast<int>(items.size());
    for (const DriveItem& item : items)
        spec.width = std::max(spec.width, static_cast<int>(item.text.size()));
    spec.attr = MenuAttr(run, run.screen_settings.popup_attr);
    spec.x = kPositionCentre;
    spec.y = kDriveMenuTop;
    spec.on_user_command = [&items](kit::PickCommand command, int& current) {
        const int letter = static_cast<int>(command) - kFirstLetterCommand;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].letter - 'A' == letter) current = static_cast<int>(i) + 1;
        }
        return false;  // shown again with that drive highlighted
    };
    Menu(run, spec, current);
    return items[static_cast<size_t>(std::clamp(current, 1, spec.count) - 1)].letter;
}

// The screen: information window, list, menu and checks.
void DriveScreen(Run& run, DriveListOptions o) {
    const char start_drive = run.vars.installation_drive;
    kit::WindowHandle info;
    ShowDriveInformation(run, o.space_needed, info);
    OneMomentNotice notice(run, true);
    const std::vector<DriveItem> items = ListDrives(run, o);
    notice.Close();

    if (items.empty()) {
        ShortMessage(run, kNoSuitableDriveText, ShortKind::PressKey);
        if (!DriveIsPresent(run, 'C')) EndRun(run);
        // Drive C is the only offer: declining a check asks whether to quit, and the
        // question comes back when the user stays.
        SetInstallationDrive(run, 'C');
        while (!AcceptChosenDrive(run, o, start_drive, 'C', o.space_needed)) AskQuit(run);
    } else {
        int current = FirstBrightItem(items);
        for (;;) {
            const char letter = ChooseFromMenu(run, items, current);
            SetInstallationDrive(run, letter);
            if (AcceptChosenDrive(run, o, start_drive, letter, o.space_needed)) break;
        }
    }
    kit::RemoveWindow(run.screen, info);
    RedrawScreen(run);
}

}  // namespace

bool CountsAsFixed(Run& run, const DrivePolicies& p, char letter) {
    return p.bernoulli_as_fixed && DriveIsBernoulli(run, letter, true);
}

uint8_t DriveRequirement(const Run& run) {
    return run.catalogue.product.drive_requirement;
}

DrivePolicies DefaultPolicies(const Run& run) {
    DrivePolicies p;
    p.fixed = DriveRequirement(run);
    return p;
}

void ReadDrivePolicyWords(StatementWords& words, DrivePolicies& p) {
    int n = 2;
    while (n <= words.count) {
        const std::string word = ComparisonForm(words[n]);
        if (word == "REQUIREFIXED") {
            p.fixed = fixed_policy::kRequired;
        } else if (word == "RECOMMENDED") {
            p.fixed = fixed_policy::kRecommended;
        } else if (word == "REQUIRERAM") {
            p.ram = ram_policy::kRequire;
        } else if (word == "ALLOWRAM") {
            p.ram = ram_policy::kAllow;
        } else if (word == "DISALLOWRAM") {
            p.ram = ram_policy::kDisallow;
        } else if (word == "CONFIRMRAM") {
            p.ram = ram_policy::kConfirm;
        } else if (word == "REQUIRENETWORK") {
            p.network = network_policy::kRequire;
        } else if (word == "DISALLOWNETWORK") {
            p.network = network_policy::kDisallow;
        } else if (word == "BERNOULLIASFIXED") {
            p.bernoulli_as_fixed = true;
        } else if (word == "NORIGHTSCHECK") {
            p.rights_check = false;
        } else {
            ++n;
            continue;
        }
        RemoveWord(words, n);
    }
}

int32_t QueueSpaceNeeded(Run& run) {
    return QueueSize(run, QueueSizeOptions{.round_to_clusters = true, .add_extra = true});
}

void SelectInstallationDrive(Run& run, DriveListOptions o) {
    if (run.settings.preset_installation_drive != kNoPresetDrive) {
        run.vars.installation_drive = UpperAscii(run.settings.preset_installation_drive);
        return;
    }
    const ChoiceSet saved = run.control.choice_set;
    if (o.policies.fixed == fixed_policy::kRequired && run.drives.fixed_drive_count == 1 &&
        !o.policies.bernoulli_as_fixed) {
        TakeSingleFixedDrive(run, o.space_needed);
    } else {
        DriveScreen(run, o);
    }
    run.control.choice_set = saved;
}

void DeriveInstallationDirectory(Run& run) {
    Variables& vars = run.vars;
    const char drive = vars.installation_drive;
    std::string dir = vars.installation_directory;
    if (dir.empty()) dir = std::string{drive, ':', '\\'};
    const std::string_view default_name = TrimBlanks(run.catalogue.product.default_directory);
    if (DriveIsFixed(run, drive) && !default_name.empty() && dir.size() < 4) {
        // A product's name that is no acceptable directory name is not proposed.
        std::string proposed = dir + "\\" + std::string(default_name);
        ReduceDoubledBackslashes(proposed);
        if (proposed.find(":\\") != std::string::npos) proposed[0] = drive;
        if (DirectoryNameCheck(proposed).empty()) dir = proposed;
    }
    ReduceDoubledBackslashes(dir);
    if (dir.find(":\\") != std::string::npos) dir[0] = drive;
    if (dir.empty()) return;
    SetInstallationDirectory(vars, dir);
    SetClusterDrive(run, vars.installation_drive);
}

std::string FixedDriveItemText(char letter, bool remote, int64_t free_bytes) {
    std::string figure = GroupThousands(free_bytes);
    if (figure.size() < kFreeSpaceFieldChars)
        figure.insert(0, kFreeSpaceFieldChars - figure.size(), ' ');
    else
        figure += ' ';
    std::string text = std::string("  ") + letter + (remote ? ":  a remote " : ":  a local ") +
                       "fixed drive (" + figure + " bytes available)";
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string RemovableDriveItemText(char letter) {
    return std::string("  ") + letter + ":  a removeable drive";
}

}  // namespace kvx
