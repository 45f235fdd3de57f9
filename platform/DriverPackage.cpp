#include "platform/DriverPackage.h"

#include "platform/DeviceErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr size_t kBlock = 512;
constexpr uint32_t kInvalidData = 13; // ERROR_INVALID_DATA

bool allZero(const uint8_t* block)
{
    for (size_t i = 0; i < kBlock; ++i)
        if (block[i] != 0)
            return false;
    return true;
}

// An octal field: digits after optional blanks, ended by NUL or blank.
bool readOctal(const uint8_t* field, size_t width, uint64_t* out)
{
    size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        if (value > (UINT64_MAX >> 3))
            return false;
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    }
    if (digits == 0)
        return false;
    for (; i < width; ++i)
        if (field[i] != 0 && field[i] != ' ')
            return false;
    *out = value;
    return true;
}

bool checksumMatches(const uint8_t* header)
{
    uint64_t stored = 0;
    if (!readOctal(header + 148, 8, &stored))
        return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

std::string fieldText(const uint8_t* field, size_t width)
{
    size_t length = 0;
    while (length < width && field[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// A member name as archived: the prefix field of a POSIX header is joined
// on; GNU headers keep other data there.
std::string memberName(const uint8_t* header)
{
    std::string name = fieldText(header, 100);
    bool posix = std::memcmp(header + 257, "ustar\0", 6) == 0;
    std::string prefix = posix ? fieldText(header + 345, 155) : std::string();
    if (!prefix.empty())
        name = prefix + "/" + name;
    if (name.rfind("./", 0) == 0)
        name = name.substr(2);
    return name;
}

bool writeMember(const std::string& folder, const PackageMember& member, uint32_t* error)
{
    std::string path = folder + "/" + member.name;
    mode_t mode = static_cast<mode_t>((member.mode & 0755) | 0600);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = windowsErrorFromErrno(errno);
        return false;
    }
    size_t done = 0;
    while (done < member.bytes.size()) {
        ssize_t written = ::write(fd, member.bytes.data() + done, member.bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = windowsErrorFromErrno(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    ::fchmod(fd, mode);
    if (::close(fd) != 0) {
        *error = windowsErrorFromErrno(errno);
        return false;
    }
    return true;
}
} // namespace

bool readDriverPackage(const uint8_t* data, size_t size, std::vector<PackageMember>* members)
{
    members->clear();
    size_t at = 0;
    while (at + kBlock <= size) {
        const uint8_t* header = data + at;
        if (allZero(header))
            return !members->empty();
        uint64_t length = 0;
        uint64_t mode = 0;
        if (!checksumMatches(header) || !readOctal(header + 124, 12, &length) ||
            !readOctal(header + 100, 8, &mode))
            break;
        at += kBlock;
        if (length > size - at)
            break;
        char type = static_cast<char>(header[156]);
        size_t padded = static_cast<size_t>((length + kBlock - 1) / kBlock * kBlock);
        if (type == '5') { // a folder entry carries nothing we keep
            at += std::min(padded, size - at);
            continue;
        }
        PackageMember member;
        member.name = memberName(header);
        if ((type != '0' && type != '\0') || !plainName(member.name))
            break;
        member.mode = static_cast<uint32_t>(mode);
        member.bytes.assign(data + at, data + at + length);
        members->push_back(std::move(member));
        at += std::min(padded, size - at);
    }
    members->clear();
    return false;
}

uint32_t loadDriverPackage(const std::string& archivePath, std::vector<PackageMember>* members)
{
    members->clear();
    std::ifstream in(archivePath, std::ios::binary | std::ios::ate);
    if (!in)
        return winerr::FileNotFound;
    std::streamoff size = in.tellg();
    if (size < 0)
        return kInvalidData;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return kInvalidData;
    return readDriverPackage(bytes.data(), bytes.size(), members) ? winerr::Success : kInvalidData;
}

uint32_t writePackageMembers(const std::vector<PackageMember>& members, const std::string& folder)
{
    uint32_t error = winerr::Success;
    for (const auto& member : members)
        if (!writeMember(folder, member, &error))
            return error;
    return winerr::Success;
}

uint32_t extractDriverPackage(const std::string& archivePath, const std::string& folder)
{
    std::vector<PackageMember> members;
    uint32_t error = loadDriverPackage(archivePath, &members);
    return error != winerr::Success ? error : writePackageMembers(members, folder);
}

} // namespace platform
