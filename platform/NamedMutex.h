#pragma once
// The stand-in for a named mutex used as a single-instance mark
// (CreateMutexW without ownership, then a look at ERROR_ALREADY_EXISTS): a
// lock file under locks/ in the platform root, held with flock for as long
// as the object lives. The system drops the lock when the process ends, so
// a crashed holder never blocks the next start.

#include <memory>
#include <string>

namespace platform {

class NamedMutex {
public:
    // The Windows code of "already exists".
    static constexpr unsigned long kAlreadyExists = 183;

    // Null when the lock file cannot be opened (no handle). Otherwise the
    // handle; *lastError is kAlreadyExists when another holder has it, and
    // then this object holds nothing.
    static std::unique_ptr<NamedMutex> create(const std::string& name, unsigned long* lastError);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool held() const { return holding; }

private:
    NamedMutex(int fd, bool holding) : fd(fd), holding(holding) { }
    int fd;
    bool holding;
};

} // namespace platform
