#pragma once
// The Windows system error codes that the driver link and the driver
// installation branch on, reported by the device layer exactly as the device
// set-up and overlapped I/O calls report them, with their system texts.

#include <cstdint>
#include <string>

namespace platform {

namespace winerr {
inline constexpr uint32_t Success = 0;
inline constexpr uint32_t FileNotFound = 2;
inline constexpr uint32_t AccessDenied = 5;
inline constexpr uint32_t InvalidHandle = 6;
inline constexpr uint32_t NotEnoughMemory = 8;
inline constexpr uint32_t InvalidData = 13;
inline constexpr uint32_t GenFailure = 31;
inline constexpr uint32_t InvalidParameter = 87;
inline constexpr uint32_t InsufficientBuffer = 122;
inline constexpr uint32_t BadExeFormat = 193;
inline constexpr uint32_t FilenameTooLong = 206;
inline constexpr uint32_t NoMoreItems = 259;
inline constexpr uint32_t OperationAborted = 995;
inline constexpr uint32_t IoIncomplete = 996;
inline constexpr uint32_t IoPending = 997;
inline constexpr uint32_t DeviceNotConnected = 1167;
inline constexpr uint32_t NoSystemResources = 1450;
inline constexpr uint32_t InvalidUserBuffer = 1784;
inline constexpr uint32_t Timeout = 1460;
inline constexpr uint32_t ElevationRequired = 740;
} // namespace winerr

// The system's text for a code ("The operation completed successfully." for
// 0); codes without a text of their own give "Unknown error".
std::string windowsErrorText(uint32_t code);

// The Windows code for a POSIX errno value met by the device layer.
uint32_t windowsErrorFromErrno(int err);

} // namespace platform
