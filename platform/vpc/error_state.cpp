// The DOS error state: the I/O result of the last service and the critical-error record.

#include "platform/vpc/error_state.h"

namespace kvx::vpc {

uint16_t PeekFileErrorState(const ErrorState& state) {
    uint8_t high = 0;
    if (state.critical.happened) {
        high = StoredCriticalCode(static_cast<CriticalCode>(state.critical.code));
    }
    return static_cast<uint16_t>(high << 8 | state.io_result);
}

uint16_t ReadFileErrorState(ErrorState& state) {
    const uint16_t word = PeekFileErrorState(state);
    ClearErrorState(state);
    return word;
}

void ClearErrorState(ErrorState& state) {
    state = ErrorState{};
}

void RecordCriticalError(ErrorState& state, uint8_t code, uint8_t drive) {
    state.critical.happened = true;
    state.critical.code = code;
    state.critical.drive = drive;
}

}  // namespace kvx::vpc
