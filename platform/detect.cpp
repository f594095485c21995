// System detection over the virtual PC: the processor test on the flags register, the
// BIOS and DOS answers, the display adapter and its monochrome rules, the Windows
// directory along PATH and the ANSI driver's device-status reply.
#include "platform/detect.h"

#include <algorithm>
#include <array>

#include "core/run.h"
#include "core/variables.h"
#include "platform/drives.h"
#include "platform/guarded.h"
#include "platform/vpc/machine.h"
#include "ui/kit/screen.h"

namespace kvx {

namespace {

constexpr uint16_t kFlagsBit15 = 0x8000;
constexpr uint16_t kFlagsNtIoplBits = 0x7000;  // bits 12 to 14
constexpr uint16_t kAllOnes = 0xFFFF;
constexpr uint8_t kShiftCount = 0x21;  // 33: only an 8086/8088 shifts all 33 places
constexpr uint8_t kShiftCountMask80186 = 0x1F;
constexpr char kFallbackBootDrive = 'C';
constexpr char kEsc = 0x1B;
constexpr std::string_view kDeviceStatusRequest = "\x1b[6n";

constexpr std::array<std::string_view, 9> kAdapterNames = {
    "MDA", "HGC", "HGC Plus", "Hercules InColor", "CGA", "MCGA", "EGA", "VGA", "PGC",
};

// What the virtual processor answers to the three probes of the processor test: the
// flags register as a DOS call returns it, the flags register after 7000h was loaded into
// it, and FFFFh shifted left by a count.
bool IsEightySixClass(const std::string& processor) {
    return processor == "808X" || processor == "8018X";
}

uint16_t FlagsAfterDosCall(const vpc::VirtualPc& pc) {
    // Bits 12 to 15 of the flags always read 1 on the 8086 class, 0 in real mode later on.
    return IsEightySixClass(pc.profile.facts.processor) ? 0xF002 : 0x0002;
}

uint16_t FlagsAfterLoading(const vpc::VirtualPc& pc, uint16_t value) {
    // The 80286 in real mode keeps bits 12 to 14 clear whatever is loaded.
    if (pc.profile.facts.processor == "80286")
        return static_cast<uint16_t>(value & ~kFlagsNtIoplBits);
    return value;
}

uint16_t ShiftLeft(const vpc::VirtualPc& pc, uint16_t value, uint8_t count) {
    // From the 80186 on the shift count is taken modulo 32.
    const unsigned effective =
        pc.profile.facts.processor == "808X" ? count : (count & kShiftCountMask80186);
    return effective >= 16 ? 0 : static_cast<uint16_t>(value << effective);
}

char BootDriveFromComspec(const Run& run) {
    const auto comspec = vpc::EnvironmentString(run.pc, "COMSPEC");
    if (!comspec || comspec->empty() || !IsDriveLetter(comspec->front())) return '\0';
    const char c = comspec->front();
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string DetectProcessorClass(const vpc::VirtualPc& pc) {
    if ((FlagsAfterDosCall(pc) & kFlagsBit15) != 0) {
        return ShiftLeft(pc, kAllOnes, kShiftCount) == 0 ? "808X" : "8018X";
    }
    return (FlagsAfterLoading(pc, kFlagsNtIoplBits) & kFlagsNtIoplBits) == 0 ? "80286" : "80386";
}

std::string DetectVideoAdapterName(const vpc::VirtualPc& pc) {
    const std::string& video = pc.profile.facts.video;
    const auto known = std::find(kAdapterNames.begin(), kAdapterNames.end(), video);
    // The profile reader admits only these names; anything else reads as colour text.
    const std::string name = known != kAdapterNames.end() ? std::string(*known) : "CGA";
    return name.substr(0, kMaxAdapterNameChars);
}

bool MonochromeHardware(const vpc::VirtualPc& pc, std::string_view adapter_name) {
    const auto combination = vpc::BiosDisplayCombination(pc);
    if (combination) {
        if (adapter_name == "MCGA" && *combination == vpc::bios::kDisplayMcgaMono) return true;
        if (adapter_name == "VGA" && *combination == vpc::bios::kDisplayVgaMono) return true;
    }
    if (vpc::BiosVideoMode(pc) == vpc::bios::kMonoVideoMode) return true;
    return adapter_name.find("HGC") != std::string_view::npos;
}

std::string FindWindowsDirectory(Run& run) {
    const std::string path = vpc::EnvironmentString(run.pc, "PATH").value_or("");
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(';', at);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(at, end - at);
        at = end + 1;
        if (dir.empty()) continue;
        while (dir.size() > 1 && dir.back() == '\\' && !(dir.size() == 3 && dir[1] == ':')) {
            dir.pop_back();
        }
        const std::string name = dir + (dir.back() == '\\' ? "" : "\\") + run.system.win_ini_name;
        if (FileExists(run, name)) {
            if (dir.back() == '\\') dir.pop_back();
            return dir;
        }
    }
    return {};
}

void DetectSystem(Run& run) {
    SystemFacts& s = run.system;
    s.processor_class = DetectProcessorClass(run.pc).substr(0, kMaxProcessorClassChars);

    DetectDrives(run);
    AskPresetDriveQuestions(run);

    s.coprocessor_present =
        (vpc::BiosEquipmentWord(run.pc) & vpc::bios::kEquipmentCoprocessor) != 0;

    // Without a usable COMSPEC the system files are looked for on C:.
    const char comspec_drive = BootDriveFromComspec(run);
    run.vars.detected_boot_drive = comspec_drive;
    char boot = BootDriveLetter(run.vars);
    if (!IsDriveLetter(boot)) boot = kFallbackBootDrive;
    s.config_sys_path = std::string{boot, ':', '\\'} + "CONFIG.SYS";
    s.autoexec_bat_path = std::string{boot, ':', '\\'} + "AUTOEXEC.BAT";
    s.win_ini_name = std::string(kDefaultWinIniName);

    s.video_adapter_name = DetectVideoAdapterName(run.pc);
    if (MonochromeHardware(run.pc, s.video_adapter_name)) run.settings.monochrome_mode = true;

    SetDirectoryValue(run.vars, kWindowsDirectorySlot, FindWindowsDirectory(run));
}

bool EnhancedKeyboard(const vpc::VirtualPc& pc) {
    return (vpc::BiosKeyboardFlags96(pc) & vpc::bios::kKeyboardEnhanced) != 0;
}

bool NovellLoaded(const vpc::VirtualPc& pc) {
    return pc.profile.facts.novell;
}

bool MicroChannel(const vpc::VirtualPc& pc) {
    return pc.profile.facts.microchannel;
}

bool AnsiCheck(Run& run) {
    kit::Screen& s = run.screen;
    kit::FlushKeyboard(s);
    const kit::CursorState cursor = kit::SaveCursor(s);
    // The request is four bytes; near the right edge or the bottom they wrap or scroll, so
    // the whole screen is kept rather than only the cells at the cursor.
    const kit::SavedRect saved = kit::SaveRect(s, kit::kFullScreen);
    const bool wrap_pending = s.wrap_pending;
    std::string reply;
    if (run.pc.profile.facts.ansi) {
        // The driver answers the request with the cursor position and writes nothing.
        reply = std::string{kEsc, '['} + std::to_string(cursor.row) + ";" +
                std::to_string(cursor.col) + "R";
    } else {
        kit::Write(s, kDeviceStatusRequest);  // without a driver DOS shows the bytes
    }
    kit::RestoreRect(s, saved);
    kit::RestoreCursor(s, cursor);
    s.wrap_pending = wrap_pending;
    return reply.size() >= 2 && reply[0] == kEsc && reply[1] == '[';
}

VersionNumber DosVersionNumber(const vpc::VirtualPc& pc) {
    const vpc::DosVersion v = vpc::GetDosVersion(pc);
    return {v.major, v.minor};
}

VersionNumber EmsVersionNumber(const vpc::VirtualPc& pc) {
    if (!vpc::ExpandedMemoryPresent(pc)) return {};
    const uint8_t bcd = vpc::ExpandedMemoryVersionBcd(pc);
    return {static_cast<uint8_t>(bcd >> 4), static_cast<uint8_t>(bcd & 0x0F)};
}

uint32_t MainMemoryKb(const vpc::VirtualPc& pc) {
    return vpc::BiosMemoryKb(pc);
}

uint32_t ExtendedMemoryPresentKb(const vpc::VirtualPc& pc) {
    return vpc::BiosExtendedMemoryKb(pc);
}

uint32_t ExtendedMemoryAvailableKb(const vpc::VirtualPc& pc) {
    return vpc::ExtendedMemoryFreeKb(pc);
}

uint32_t ExpandedMemoryPagesActive(const vpc::VirtualPc& pc) {
    if (!vpc::ExpandedMemoryPresent(pc)) return 0;
    return vpc::ExpandedMemoryPages(pc);
}

uint32_t FreeEnvironmentBytes(const vpc::VirtualPc& pc) {
    return pc.profile.facts.free_environment_bytes;
}

}  // namespace kvx
