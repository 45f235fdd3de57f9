/*
 * Replaces a file as a whole: replaceFileContents opens a fresh file beside the target, writes the
 * text into it and renames it over the target. The descriptor passes from createExclusiveTemporary
 * to commitTemporary, which closes it on every path, so a caller must not close it again. The only
 * shared state is the name counter, which is atomic so that threads need no lock.
 */
#include "platform/ExclusiveFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {
// Names already taken (by a crashed writer, or planted) are passed over.
constexpr int kNameAttempts = 16;

std::atomic<unsigned> nameCounter{0};

std::string temporaryName(const std::string& path)
{
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char suffix[80];
    // Two threads of process 42 get names starting .42.0. and .42.1. even when they read the same
    // clock value.
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%llx.new", static_cast<long>(::getpid()), nameCounter.fetch_add(1),
                  static_cast<unsigned long long>(now));
    return path + suffix;
}

} // namespace

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

int createExclusiveTemporary(const std::string& path, mode_t mode, std::string* temporary)
{
    if (path.empty())
        return -1;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        *temporary = temporaryName(path);
        int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        // Only a taken name is worth another try; an error such as a missing directory would
        // return under every name.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool commitTemporary(int fd, const std::string& temporary, const std::string& path, bool written)
{
    // When written is false the short circuit skips this close, so the one below runs instead and
    // the descriptor is closed exactly once.
    bool sound = written && ::close(fd) == 0;
    if (!written)
        ::close(fd);
    if (sound && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

bool replaceFileContents(const std::string& path, const std::string& text, mode_t mode)
{
    std::string temporary;
    int fd = createExclusiveTemporary(path, mode, &temporary);
    if (fd < 0)
        return false;
    return commitTemporary(fd, temporary, path, writeAll(fd, text));
}

} // namespace platform
