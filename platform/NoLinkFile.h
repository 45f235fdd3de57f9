#pragma once
// A regular file reached by an absolute path without following any symbolic
// link on the way: every folder of the path is opened in turn with
// O_NOFOLLOW, and so is the file itself. A link anywhere in the path, or a
// file that is not a regular one (a folder, a device, a pipe), is refused.
// For the files that a server's administration script may touch: only the
// file the user chose, never one a link or a folder name leads to.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class NoLinkFile {
public:
    enum class Mode { Read, Append };
    enum class Removal { Removed, NoFile, Failed };

    // The path is absolute and lexically normal (no "." or ".." parts).
    // Append creates a missing file (mode 0666 less the umask).
    static NoLinkFile open(const std::string& absolutePath, Mode mode);
    // NoFile when nothing, or a folder, is at the path.
    static Removal remove(const std::string& absolutePath);

    NoLinkFile(NoLinkFile&& other) noexcept;
    NoLinkFile& operator=(NoLinkFile&& other) noexcept;
    NoLinkFile(const NoLinkFile&) = delete;
    NoLinkFile& operator=(const NoLinkFile&) = delete;
    ~NoLinkFile();

    bool isOpen() const { return fd_ >= 0; }
    // The errno of a failed open.
    int error() const { return error_; }
    uint64_t size() const;
    // Reads until n bytes or the end; the count read.
    size_t read(char* buffer, size_t n);
    bool writeAll(const char* data, size_t n);
    // Closes the file; false when the close reported an error (data lost).
    bool close();

private:
    NoLinkFile(int fd, int error) : fd_(fd), error_(error) { }

    int fd_ = -1;
    int error_ = 0;
};

} // namespace platform
