#pragma once
// Running an outside program and waiting for it, as the driver installation
// and removal do: always by absolute path with an argument vector (never a
// shell), the client's own environment, and no time limit. A start failure
// is told apart from the program's own failure: the one carries a Windows
// error code, the other the exit status.
//
//   2    no such program              5    not allowed to run it
//   740  it needs more rights than this process has (a program we may not
//        run while not root; as root the same refusal is 5)

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProgramRun {
    uint32_t startError = 0; // 0: the program ran
    int exitStatus = -1;     // its exit code; 128 + signal when a signal ended it
    bool started() const { return startError == 0; }
    bool succeeded() const { return started() && exitStatus == 0; }
};

// arguments[0] is the program, an absolute path. `selector` names the
// program for an injected DeviceCall::ProgramStart fault (0: none).
ProgramRun runProgram(const std::vector<std::string>& arguments, uint32_t selector = 0);

// The same, with the rights of root: directly when this process is root,
// else through /usr/bin/pkexec, or /usr/bin/sudo -n when pkexec is missing.
ProgramRun runProgramElevated(const std::vector<std::string>& arguments, uint32_t selector = 0);

// The argument vector that runs the program with root's rights: itself when
// this process is root, else behind /usr/bin/pkexec, or /usr/bin/sudo -n
// when pkexec is missing.
std::vector<std::string> elevatedCommand(const std::vector<std::string>& arguments);

// Starts the program and does not wait for it (the shell's "open"): its own
// session, standard input and output on /dev/null, nobody's child here. 0
// once it runs, else the Windows code of the failed start (2, 5, ...).
uint32_t startDetached(const std::vector<std::string>& arguments);

// Splits a command line as the system's uninstall entries write them: words
// separated by blanks, a quoted stretch kept whole without its quote marks.
// False for an empty line or an unclosed quote.
bool splitCommandLine(const std::string& line, std::vector<std::string>* words);

// Whether the program, links resolved, lies inside the folder.
bool programLiesUnder(const std::string& program, const std::string& folder);

// "exited with status 1", "could not be started (Access is denied.)": why a
// run did not succeed, for the person.
std::string describeRun(const ProgramRun& run);

} // namespace platform
