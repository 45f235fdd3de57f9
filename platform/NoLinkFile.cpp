/*
 * Walks an absolute path one folder descriptor at a time, so each name is looked up in the folder
 * just opened and renaming an earlier folder cannot redirect the walk. Opening and removing share
 * this walk and then act on the last name relative to the parent's descriptor. Failures of the
 * walk travel in errno, which has to survive the close calls in between. The resulting object owns
 * one descriptor: moving hands it over, and a closed or moved-from object answers its calls with
 * zero or false.
 */
#include "platform/NoLinkFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Empty parts are dropped, so "/a//b/" gives "a" and "b".
std::vector<std::string> partsOf(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isPlainName(const std::string& part)
{
    return part != "." && part != "..";
}

// The folder that holds the path's last part, opened through no link; -1
// with errno set on failure. *last gets the last part.
int openParentFolder(const std::string& absolutePath, std::string* last)
{
    std::vector<std::string> parts = partsOf(absolutePath);
    if (absolutePath.empty() || absolutePath[0] != '/' || parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // For "/a/b/c" this opens "a" in "/" and "b" in "a", and leaves "c" to the caller. A failed
    // openat makes folder -1, which ends the loop with its errno intact.
    for (size_t i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
        if (!isPlainName(parts[i])) {
            ::close(folder);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(folder);
        errno = saved;
        folder = next;
    }
    if (folder >= 0 && !isPlainName(parts.back())) {
        ::close(folder);
        errno = EINVAL;
        return -1;
    }
    *last = parts.back();
    return folder;
}

int openFlags(NoLinkFile::Mode mode)
{
    // Non-blocking so that a pipe planted at the path cannot hold the open;
    // such a file is refused right after.
    const int common = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    return mode == NoLinkFile::Mode::Read ? (O_RDONLY | common) : (O_WRONLY | O_APPEND | O_CREAT | common);
}

} // namespace

NoLinkFile NoLinkFile::open(const std::string& absolutePath, Mode mode)
{
    std::string last;
    const int folder = openParentFolder(absolutePath, &last);
    if (folder < 0)
        return NoLinkFile(-1, errno);
    const int fd = ::openat(folder, last.c_str(), openFlags(mode), 0666);
    const int saved = errno;
    ::close(folder);
    if (fd < 0)
        return NoLinkFile(-1, saved);
    struct stat st { };
    // The check looks at the open descriptor, not the path, so it describes the very file that
    // will be used. O_NONBLOCK is cleared afterwards, as only the open needed it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NoLinkFile(-1, EINVAL);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return NoLinkFile(fd, 0);
}

NoLinkFile::Removal NoLinkFile::remove(const std::string& absolutePath)
{
    std::string last;
    const int folder = openParentFolder(absolutePath, &last);
    if (folder < 0)
        return errno == ENOENT ? Removal::NoFile : Removal::Failed;
    struct stat st { };
    Removal result = Removal::Failed;
    // A symbolic link is examined itself; being neither a folder nor a regular file, it keeps the
    // result Failed and stays in place.
    if (::fstatat(folder, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        result = errno == ENOENT ? Removal::NoFile : Removal::Failed;
    else if (S_ISDIR(st.st_mode))
        result = Removal::NoFile;
    else if (S_ISREG(st.st_mode) && ::unlinkat(folder, last.c_str(), 0) == 0)
        result = Removal::Removed;
    ::close(folder);
    return result;
}

NoLinkFile::NoLinkFile(NoLinkFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) { }

NoLinkFile& NoLinkFile::operator=(NoLinkFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

NoLinkFile::~NoLinkFile()
{
    close();
}

uint64_t NoLinkFile::size() const
{
    struct stat st { };
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// A short count can mean the end of the file, a read error or a closed object; the result does not
// tell which.
size_t NoLinkFile::read(char* buffer, size_t n)
{
    size_t done = 0;
    while (fd_ >= 0 && done < n) {
        const ssize_t got = ::read(fd_, buffer + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// On false some of the bytes may already be in the file, since the loop continues after partial
// writes.
bool NoLinkFile::writeAll(const char* data, size_t n)
{
    size_t done = 0;
    while (fd_ >= 0 && done < n) {
        const ssize_t put = ::write(fd_, data + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return fd_ >= 0;
}

bool NoLinkFile::close()
{
    if (fd_ < 0)
        return false;
    // The member is cleared first so that the descriptor is closed only once, even when the close
    // reports an error.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
}

} // namespace platform
