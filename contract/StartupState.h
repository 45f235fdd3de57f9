#pragma once
// The process-wide start-up record, prepared by the program entry before
// anything else runs: the pipe's name, which the pipe server and client
// read, and the exit code of the process, which only the control-command
// action writes.

#include <cstddef>
#include <cstdint>
#include <cstring>

struct StartupState {
    // The exit codes: a request done, one that failed ("FAILED ..."), and one
    // that could not be made or was refused ("ERROR: ...").
    static constexpr int32_t kExitSucceeded = 0;
    static constexpr int32_t kExitFailed = 1;
    static constexpr int32_t kExitError = 2;

    // The exit code of a control request by its reply.
    static int32_t exitCodeOfReply(const char* reply)
    {
        auto startsWith = [reply](const char* prefix) { return std::strncmp(reply, prefix, std::strlen(prefix)) == 0; };
        return startsWith("FAILED") ? kExitFailed : startsWith("ERROR") ? kExitError : kExitSucceeded;
    }

    static constexpr size_t kPipeNameBytes = 64;
    char ipcPipeName[kPipeNameBytes];
    int32_t exitCode;
};

extern StartupState startupState;

// Clears the record, then puts the pipe's name in (cut to fit, terminated).
void initializeStartupState(const char* pipeName);
