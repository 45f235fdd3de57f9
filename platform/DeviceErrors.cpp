/*
 * Turns error numbers into what callers of the device layer expect: a Windows code into its system
 * text, and a POSIX errno into a Windows code. Both functions are stateless lookups, the first
 * through a constant table and the second through a switch. Neither can fail: an input without an
 * entry gets a fallback value, so a caller needs no check of its own.
 */
#include "platform/DeviceErrors.h"

#include <cerrno>

namespace platform {

namespace {
struct ErrorText {
    uint32_t code;
    const char* text;
};

// Searched from the top, so the order of rows has no effect on the result as long as each code has
// one row. A code added to winerr without a row here still works but reads "Unknown error".
const ErrorText kTexts[] = {
    {winerr::Success, "The operation completed successfully."},
    {winerr::FileNotFound, "The system cannot find the file specified."},
    {winerr::AccessDenied, "Access is denied."},
    {winerr::InvalidHandle, "The handle is invalid."},
    {winerr::NotEnoughMemory, "Not enough memory resources are available to process this command."},
    {winerr::InvalidData, "The data is invalid."},
    {winerr::GenFailure, "A device attached to the system is not functioning."},
    {winerr::InvalidParameter, "The parameter is incorrect."},
    {winerr::InsufficientBuffer, "The data area passed to a system call is too small."},
    {winerr::BadExeFormat, "%1 is not a valid Win32 application."},
    {winerr::ElevationRequired, "The requested operation requires elevation."},
    {winerr::FilenameTooLong, "The filename or extension is too long."},
    {winerr::NoMoreItems, "No more data is available."},
    {winerr::OperationAborted,
     "The I/O operation has been aborted because of either a thread exit or an application request."},
    {winerr::IoIncomplete, "Overlapped I/O event is not in a signaled state."},
    {winerr::IoPending, "Overlapped I/O operation is in progress."},
    {winerr::DeviceNotConnected, "The device is not connected."},
    {winerr::NoSystemResources, "Insufficient system resources exist to complete the requested service."},
    {winerr::Timeout, "This operation returned because the timeout period expired."},
    {winerr::InvalidUserBuffer, "The supplied user buffer is not valid for the requested operation."},
};
} // namespace

// The text comes back as stored: the %1 in the text of code 193 is not filled in.
std::string windowsErrorText(uint32_t code)
{
    for (const auto& entry : kTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown error";
}

uint32_t windowsErrorFromErrno(int err)
{
    switch (err) {
    case 0:
        return winerr::Success;
    // A Unix socket file that nobody listens on refuses the connection, so ECONNREFUSED gives the
    // same code 2 as a path that does not exist.
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
        return winerr::FileNotFound;
    case EACCES:
    case EPERM:
        return winerr::AccessDenied;
    case ENOMEM:
        return winerr::NotEnoughMemory;
    // Used-up descriptor limits (EMFILE, ENFILE) count as lack of system resources, 1450, and stay
    // distinct from ENOMEM, which gives 8.
    case ENOBUFS:
    case EMFILE:
    case ENFILE:
        return winerr::NoSystemResources;
    case ENOEXEC:
        return winerr::BadExeFormat;
    case ENAMETOOLONG:
        return winerr::FilenameTooLong;
    // These arise when the other end of a socket is gone or was never connected.
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return winerr::DeviceNotConnected;
    case EINVAL:
        return winerr::InvalidParameter;
    default:
        return winerr::GenFailure;
    }
}

} // namespace platform
