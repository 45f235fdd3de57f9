/*
 * Writes text to the inherited standard streams; nothing is opened here, so attach only tests the
 * descriptor and detach has nothing to release.
 */
#include "platform/ParentConsole.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
bool writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, as with a pipe, so the loop advances by what was
        // accepted.
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}
} // namespace

bool ParentConsole::attach()
{
    return ::fcntl(STDOUT_FILENO, F_GETFL) != -1;
}

bool ParentConsole::writeLine(const std::string& text)
{
    return writeAll(STDOUT_FILENO, text + "\n");
}

void ParentConsole::detach() { }

void ParentConsole::writeError(const std::string& text)
{
    bool ended = !text.empty() && text.back() == '\n';
    writeAll(STDERR_FILENO, ended ? text : text + "\n");
}

} // namespace platform
