#pragma once
// The stand-in for the parent process's console (AttachConsole with
// ATTACH_PARENT_PROCESS, WriteConsoleW, FreeConsole): a program started from
// a shell inherits its standard output, so "attached" means that standard
// output is open, and a line written there ends in "\n", the line end of
// this system's terminals and pipes.

#include <string>

namespace platform {

class ParentConsole {
public:
    // Whether there is a console to write to.
    static bool attach();
    // Writes the UTF-8 text and a line end whole; false on a failed write.
    static bool writeLine(const std::string& text);
    static void detach();
    // The standard error stream, with a line end added when the text has none.
    static void writeError(const std::string& text);
};

} // namespace platform
