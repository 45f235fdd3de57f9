#pragma once
// A peer program run as a child process of a test: started with its
// arguments, its standard input and output on pipes when the test talks to
// it that way, and always ended and waited for by the time the object goes
// (killed by its id when it does not end within the grace given).

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The one way the tests start a process. argv[0] is the program's path;
// `env` entries are set on top of this process's environment (an empty value
// removes the variable); `in`, `out` and `err` become its standard input,
// output and error (-1: /dev/null for the input, this process's own output
// and error). No other descriptor of ours reaches it. It runs in a process
// group of its own with this program's mark in its environment (see
// LeftProcessGuard). -1 when it could not be started.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int in, int out,
                   int err);

class ChildProcess {
public:
    enum class Pipes { None, StdinStdout };

    // argv[0] is the program's path. started() tells whether it runs.
    // `outputFile`, when given, takes its standard output and error
    // (appended) unless they are on pipes.
    ChildProcess(std::vector<std::string> argv, Pipes pipes, const std::map<std::string, std::string>& env = {},
                 const std::string& outputFile = std::string());
    // Ends it as end() does with the default grace.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    static constexpr std::chrono::milliseconds DefaultGrace{2000};

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }
    // True until it has exited (and then been waited for).
    bool running();
    // Its exit code once running() has seen it exit by itself (128 + the
    // signal when a signal ended it); -1 before.
    int exitCode() const { return exitStatus; }

    // The whole text to its standard input; false without a pipe or when
    // the write fails.
    bool write(const std::string& text);
    bool writeLine(const std::string& line) { return write(line + "\n"); }
    // The next line of its standard output without the line feed; false when
    // none comes within the timeout or the output ends.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    // Its standard input sees end of file.
    void closeInput();

    void signal(int number);
    // Waits up to the timeout for it to exit; true once it has.
    bool waitExit(std::chrono::milliseconds timeout);
    // Gives it the grace to end on its own (after the caller's quit command,
    // end of input or signal), then kills it; waits for it and closes the
    // pipes. Safe to call more than once.
    void end(std::chrono::milliseconds grace = DefaultGrace);

private:
    bool spawn(const std::vector<std::string>& argv, Pipes pipes, const std::map<std::string, std::string>& env,
               const std::string& outputFile);
    static void closeFd(int& fd);

    pid_t pid = -1;
    int exitStatus = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string pending;
};

} // namespace testing_support
