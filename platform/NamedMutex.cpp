/*
 * Takes a non-blocking exclusive flock on a lock file and ties it to the object's descriptor:
 * destruction closes the descriptor and so drops the lock, while the file itself stays for the
 * next holder.
 */
#include "platform/NamedMutex.h"

#include "platform/PlatformRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {
bool validName(const std::string& name)
{
    // With ".lock" added the longest name is 205 bytes, and the ban on slashes keeps the file
    // directly in locks/.
    if (name.empty() || name.size() > 200)
        return false;
    for (char c : name)
        if (c == '/' || c == '\0')
            return false;
    return name != "." && name != "..";
}
} // namespace

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, unsigned long* lastError)
{
    *lastError = 0;
    if (!validName(name)) {
        *lastError = 123; // ERROR_INVALID_NAME
        return nullptr;
    }
    // A refused root gives an empty path, which open rejects, so that case also ends as code 5.
    std::string path = platformPath("locks/" + name + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *lastError = 5; // ERROR_ACCESS_DENIED
        return nullptr;
    }
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    if (locked != 0) {
        *lastError = kAlreadyExists;
        ::close(fd);
        return std::unique_ptr<NamedMutex>(new NamedMutex(-1, false));
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd, true));
}

NamedMutex::~NamedMutex()
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace platform
