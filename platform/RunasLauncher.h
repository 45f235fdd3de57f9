#pragma once
// The system's elevated start: as root the program runs directly, else
// through /usr/bin/pkexec (or /usr/bin/sudo -n when pkexec is missing). The
// program is found on PATH when it names no folder, gets /dev/null as its
// input and runs in a session of its own, detached: nothing waits for it and
// it leaves no child behind.

#include "platform/ElevatedLauncher.h"

namespace platform {

class RunasLauncher : public ElevatedLauncher {
public:
    bool launch(const std::string& program, const std::vector<std::string>& parameters) override;

    // The argument vector that launch runs; empty when the program is not
    // found or no elevation is possible.
    static std::vector<std::string> commandFor(const std::string& program, const std::vector<std::string>& parameters);
};

} // namespace platform
