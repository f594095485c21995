// The results of running programs: DOSERRORCODE and DOSEXITCODE, which the script reads
// after RUN, DOSCOMMAND and EXITTODOS.
#pragma once

#include <cstdint>

namespace kvx {

struct ProgramState {
    // The result of starting the last program: 0 when it ran, a DOS error code when it
    // could not be started (2: not found), -1 to -4 for the memory problems of the run
    // service, 99 for an impossible window.
    int16_t dos_error_code = 0;
    // What DOS reports about the finished program: the termination type in the high byte
    // (0 normal, 1 Ctrl-C, 2 critical error, 3 kept resident), its exit code in the low.
    uint16_t dos_exit_code = 0;
};

}  // namespace kvx
