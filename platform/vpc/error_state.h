// The DOS error state of the virtual PC: the run-time I/O result of the last service and
// the record a critical-error handler keeps. Reading the state clears it, so the guarded
// operations can read it once after every service.
#pragma once

#include <cstdint>
#include <utility>

namespace kvx::vpc {

// Codes a critical error (INT 24h) carries in the low byte of DI.
enum class CriticalCode : uint8_t {
    WriteProtect = 0,
    UnknownUnit = 1,
    DriveNotReady = 2,
    UnknownCommand = 3,
    DataCrc = 4,
    BadRequestLength = 5,
    Seek = 6,
    UnknownMedia = 7,
    SectorNotFound = 8,
    OutOfPaper = 9,
    WriteFault = 10,
    ReadFault = 11,
    GeneralFailure = 12,
};

// A write-protect error is stored as 13 in the high byte so that a nonzero high byte
// always means a critical error happened.
inline constexpr uint8_t kWriteProtectStoredAs = 13;

// The high byte of the file error word for a critical error: its code, write-protect
// stored as kWriteProtectStoredAs.
constexpr uint8_t StoredCriticalCode(CriticalCode code) {
    return code == CriticalCode::WriteProtect ? kWriteProtectStoredAs : static_cast<uint8_t>(code);
}

// DOS returns the extended error (critical code + 19) from a call whose critical error
// was failed by the handler: 19 write-protect, 21 drive not ready, 23 CRC, ...
inline constexpr uint8_t kCriticalToDosErrorOffset = 19;

// DOS error codes the services return.
namespace dos_error {
inline constexpr uint8_t kNone = 0;
inline constexpr uint8_t kInvalidFunction = 1;
inline constexpr uint8_t kFileNotFound = 2;
inline constexpr uint8_t kPathNotFound = 3;
inline constexpr uint8_t kTooManyOpenFiles = 4;
inline constexpr uint8_t kAccessDenied = 5;
inline constexpr uint8_t kInvalidHandle = 6;
inline constexpr uint8_t kInsufficientMemory = 8;
inline constexpr uint8_t kInvalidAccessCode = 12;
inline constexpr uint8_t kInvalidDrive = 15;
inline constexpr uint8_t kRemoveCurrentDirectory = 16;
inline constexpr uint8_t kNotSameDevice = 17;
inline constexpr uint8_t kNoMoreFiles = 18;
inline constexpr uint8_t kFileExists = 80;
}  // namespace dos_error

// The result of a DOS service: a value and the DOS error code (0 = success).
template <typename T>
struct DosResult {
    T value{};
    uint8_t error = dos_error::kNone;
    bool ok() const { return error == dos_error::kNone; }
};

// A service that returns nothing but its code.
struct DosStatus {
    uint8_t error = dos_error::kNone;
    bool ok() const { return error == dos_error::kNone; }
};

struct CriticalErrorRecord {
    bool happened = false;
    uint8_t code = 0;   // a CriticalCode value, or any code a fault injects
    uint8_t drive = 0;  // 0 = A:
};

struct ErrorState {
    uint8_t io_result = 0;  // DOS error code of the last service, 0 = success
    CriticalErrorRecord critical;
};

// The 16-bit word: low byte the I/O result, high byte the critical code (write-protect as
// 13) when a critical error happened since the last read, else 0. Clears the state.
uint16_t ReadFileErrorState(ErrorState& state);

// The same word without clearing anything.
uint16_t PeekFileErrorState(const ErrorState& state);

void ClearErrorState(ErrorState& state);

// What the critical-error handler does: records the code and the drive (0 = A:).
void RecordCriticalError(ErrorState& state, uint8_t code, uint8_t drive);

}  // namespace kvx::vpc
