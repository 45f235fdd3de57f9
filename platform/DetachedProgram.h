#pragma once
// Starting a program that outlives this process, as the shell's "open" and
// "runas" verbs do for the relaunches at the end of the program: by absolute
// path with an argument vector (never a shell), in a session of its own,
// standard input from /dev/null, and without waiting for it.

#include <string>
#include <vector>

namespace platform {

// True once the program has been executed; false with the reason (the
// errno text of the failed start) otherwise.
bool startDetached(const std::vector<std::string>& arguments, std::string& error);

// The same with the rights of root: directly when this process is root,
// else through /usr/bin/pkexec, or /usr/bin/sudo -n when pkexec is missing
// (which then asks, or refuses, on its own).
bool startDetachedElevated(const std::vector<std::string>& arguments, std::string& error);

} // namespace platform
