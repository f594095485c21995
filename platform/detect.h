// System detection: the facts measured once at start-up (processor, drive table,
// coprocessor, system file locations, display adapter and monochrome mode, Windows
// directory) and the facts measured each time a script asks (keyboard, network shell,
// bus, ANSI driver, DOS and EMS versions, memory figures, free environment bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform_state.h"
#include "platform/vpc/machine.h"

namespace kvx {

struct Run;

inline constexpr size_t kMaxProcessorClassChars = 15;
inline constexpr size_t kMaxAdapterNameChars = 17;
inline constexpr size_t kMaxLocationChars = 255;
// Fills the start-up facts in order: processor, drive table (with the preset-drive
// questions), coprocessor, locations, adapter and MonochromeMode, Windows directory.
void DetectSystem(Run& run);

// Each part on its own (DetectSystem calls them in order).
std::string DetectProcessorClass(const vpc::VirtualPc& pc);
std::string DetectVideoAdapterName(const vpc::VirtualPc& pc);
// The monochrome rules: an MCGA/VGA with an analogue monochrome display active, video
// mode 7, or a Hercules adapter.
bool MonochromeHardware(const vpc::VirtualPc& pc, std::string_view adapter_name);
// The directory of the first WIN.INI (WinIniName) along PATH, without a trailing
// backslash; "" when there is none.
std::string FindWindowsDirectory(Run& run);

// ---- facts measured on demand ----
struct VersionNumber {
    uint8_t major = 0;
    uint8_t minor = 0;
};
bool EnhancedKeyboard(const vpc::VirtualPc& pc);  // 0040:0096 bit 4
bool NovellLoaded(const vpc::VirtualPc& pc);      // INT 21h AH=EAh answers AH = 0
bool MicroChannel(const vpc::VirtualPc& pc);      // INT 15h C0h feature byte 1, bit 1
// Writes the device-status request and looks for the ANSI driver's reply; the screen
// cells it may disturb are restored.
bool AnsiCheck(Run& run);
VersionNumber DosVersionNumber(const vpc::VirtualPc& pc);
VersionNumber EmsVersionNumber(const vpc::VirtualPc& pc);  // 0.0 without expanded memory
uint32_t MainMemoryKb(const vpc::VirtualPc& pc);
uint32_t ExtendedMemoryPresentKb(const vpc::VirtualPc& pc);
uint32_t ExtendedMemoryAvailableKb(const vpc::VirtualPc& pc);
uint32_t ExpandedMemoryPagesActive(const vpc::VirtualPc& pc);  // 0 without expanded memory
uint32_t FreeEnvironmentBytes(const vpc::VirtualPc& pc);
// WINDOWS and OS2 are false on every machine.
inline constexpr bool kWindowsRunning = false;
inline constexpr bool kOs2Running = false;

}  // namespace kvx
