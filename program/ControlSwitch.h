#pragma once
// The control switch's common form, "zrui -t REQUEST" with nothing else on
// the command line, run by the program itself without loading the engine:
// scripts call it in loops, and the engine's start (the toolkit's base and
// its relocations) cost several times the request itself. It does what the
// engine's one-shot action does for that form: the same texts on the same
// streams and the same exit codes.

class ControlSwitch {
public:
    // False, having read and sent nothing, when the command line is not that
    // form, or when the pipe's server end is refused (the engine logs that);
    // the engine then runs the command line. True with the exit code once
    // the request has been answered or has failed.
    static bool run(int argc, char** argv, int& exitCode);
};
