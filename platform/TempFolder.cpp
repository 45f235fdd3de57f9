/*
 * Creates private work folders, writes and replaces files, and removes whole folder trees.
 * Failures are reported in three ways: a Windows error code from makePrivateTempFolder, an errno
 * value from writeNewFile, and false from the functions that return bool.
 */
#include "platform/TempFolder.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
// nftw calls this for each entry and stops at the first non-zero answer, so one failed removal
// ends the walk. remove handles both files and empty folders.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

bool isPrivateFolder(const std::string& path)
{
    struct stat info { };
    // lstat examines a link itself, so a link to a folder fails the folder test. The mask accepts
    // mode 0700 and rejects 0750.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) == 0;
}

std::string temporaryDirectory()
{
    const char* given = std::getenv("TMPDIR");
    std::string dir = given && *given ? given : "/tmp";
    // "/tmp//" becomes "/tmp", while the size test keeps a plain "/" from becoming empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

uint32_t makePrivateTempFolder(const std::string& prefix, std::string* path)
{
    DeviceFault fault;
    if (takeDeviceFault(DeviceCall::TempFolderCreate, 0, &fault))
        return fault.error;
    std::string pattern = temporaryDirectory() + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return windowsErrorFromErrno(errno);
    if (!isPrivateFolder(buffer.data())) {
        ::rmdir(buffer.data());
        return winerr::AccessDenied;
    }
    *path = buffer.data();
    return winerr::Success;
}

int writeNewFile(const std::string& path, const void* data, size_t size, unsigned mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return errno;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    int error = 0;
    while (error == 0 && done < size) {
        ssize_t written = ::write(fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that makes no progress is turned into EIO, since retrying it could loop forever.
        if (written <= 0)
            error = written < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(written);
    }
    // The umask may have removed bits at creation: mode 0644 under umask 077 gives 0600. fchmod
    // then sets the exact mode.
    if (error == 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        error = errno;
    // close can report a delayed write error, but it must not replace an earlier one.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

bool replaceFile(const std::string& path, const std::string& bytes)
{
    // The temporary name lies in the same folder because rename cannot move a file across file
    // systems.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    size_t done = 0;
    bool sound = true;
    while (sound && done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        sound = written > 0;
        done += sound ? static_cast<size_t>(written) : 0;
    }
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    sound = ::close(fd) == 0 && sound;
    if (sound && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

bool removeFolderTree(const std::string& path)
{
    struct stat info { };
    // A path that does not exist counts as already removed.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    // FTW_DEPTH visits the contents before their folder, which must be empty to be removed.
    // FTW_PHYS removes links themselves instead of walking into their targets.
    return ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

} // namespace platform
