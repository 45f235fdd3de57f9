#include "platform/TempFolder.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

std::string temporaryDirectory()
{
    const char* given = std::getenv("TMPDIR");
    std::string dir = given && *given ? given : "/tmp";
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
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return windowsErrorFromErrno(errno);
    *path = buffer.data();
    return winerr::Success;
}

bool removeFolderTree(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    return ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

} // namespace platform
