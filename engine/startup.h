// Start-up: the video mode, the command line, the run-wide defaults, loading, the main
// screen, the prescan and the interpreter loop, in the order a run goes through them.
#pragma once

#include <cstdint>
#include <functional>

namespace kvx {

struct Run;

inline constexpr uint8_t kColourTextMode = 3;  // 80 x 25 colour text
inline constexpr int kOneMomentLines = 200;    // longer scripts show "One moment, please..."
inline constexpr uint32_t kOneMomentPauseMs = 400;
inline constexpr uint8_t kFixedDriveRequirement = 3;
inline constexpr uint32_t kDefaultSpaceUnitBytes = 512;

// Whether start-up switches from this BIOS video mode to mode 3.
bool NeedsTextModeSwitch(uint8_t mode);

// Reads run.start.arguments: ON DRIVE x, -V, -M and a .INF name.
void ReadCommandLine(Run& run);

// The whole run from start-up to the end of the loop; leaves only by throwing (RunEnded
// from FinalExit, or a fault). before_loop runs after the prescan.
[[noreturn]] void StartAndRun(Run& run, const std::function<void(Run&)>& before_loop);

}  // namespace kvx
