// The system file policy: the one question of how changes to CONFIG.SYS, AUTOEXEC.BAT and
// WIN.INI are handled, the boot drive question, the boot media prompt, and the completion
// notice SOLONG shows with the restart instructions.
#pragma once

#include <string_view>

namespace kvx {

struct Run;

// The top row of the policy question and of the completion notice.
inline constexpr int kPolicyWindowTop = 3;
// Where the reboot instructions for a removable boot drive are written.
inline constexpr int kRebootTextRow = 7;

inline constexpr std::string_view kModifyChoice = "  Go ahead and modify ";
inline constexpr std::string_view kExampleChoice = "  Create example files ";
inline constexpr std::string_view kBypassChoice = "  Bypass these changes ";

// PolicyQuestion: asks and records the answer; with modify or example files the three
// system file paths become file names without a drive ("CONFIG.SYS" or "CONFIG.EXM").
void PolicyQuestion(Run& run);
// BootDriveQuestion: only while SystemFileConfirmation is on.
void BootDriveQuestion(Run& run);
// BootMediaPrompt: until the boot drive holds COMMAND.COM in its root.
void BootMediaPrompt(Run& run);
// CompletionNotice: what was changed, the backups made and how to restart. May end the
// installation (restart Windows, reboot instructions).
void CompletionNotice(Run& run);

}  // namespace kvx
