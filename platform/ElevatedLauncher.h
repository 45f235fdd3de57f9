#pragma once
// Starting a program with the rights of the system's administrator, without
// waiting for it: the stand-in of the shell's "runas" verb. The person may
// be asked for a password by the system's own prompt; whether they agree is
// not reported back. RunasLauncher is the system's; tests give a recorder.

#include <string>
#include <vector>

namespace platform {

class ElevatedLauncher {
public:
    virtual ~ElevatedLauncher() = default;
    // False when the program could not even be started (not found, no way
    // to elevate); the program's own outcome is never seen.
    virtual bool launch(const std::string& program, const std::vector<std::string>& parameters) = 0;
};

} // namespace platform
