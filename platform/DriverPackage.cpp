/*
 * Turns the bytes of a driver package into a list of members held in memory, checks them against
 * the SHA-256 list carried inside, and only then writes them out. loadDriverPackage finds the tar
 * archive, walks its 512-byte blocks and compares the digests; writePackageMembers takes the
 * result and does no checking of its own. checkExtractedDigests repeats the comparison on files in
 * a folder, which may have changed since they were written. Reading is all or nothing, but files
 * written before a failed write stay in the folder.
 */
#include "platform/DriverPackage.h"

#include "platform/DeviceErrors.h"
#include "platform/TempFolder.h"

#include <mbedtls/sha256.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr size_t kBlock = 512;
constexpr uint32_t kInvalidData = winerr::InvalidData;
// "ZRSFX " + 16 digits + " " + 16 digits + "\n"
constexpr size_t kTrailerSize = 40;
constexpr size_t kDigestHexSize = 64;

// The archive inside a self-extracting package; a bare archive is its own.
void locateArchive(const uint8_t** data, size_t* size)
{
    if (*size < kTrailerSize)
        return;
    const char* trailer = reinterpret_cast<const char*>(*data + *size - kTrailerSize);
    if (std::memcmp(trailer, "ZRSFX ", 6) != 0 || trailer[22] != ' ' || trailer[39] != '\n')
        return;
    // Sixteen decimal digits stay below 2^64, so neither sum can overflow. A character that is no
    // digit means there is no trailer, and the bytes are then read as a bare archive.
    unsigned long long offset = 0, length = 0;
    for (size_t i = 6; i < 39; ++i) {
        if (i == 22)
            continue;
        if (trailer[i] < '0' || trailer[i] > '9')
            return;
        unsigned long long& field = i < 22 ? offset : length;
        field = field * 10 + static_cast<unsigned>(trailer[i] - '0');
    }
    // Extractor, archive and trailer must fill the file exactly. With a 1000-byte extractor and a
    // 2048-byte archive the file has 3088 bytes, and 3088 - 40 - 1000 gives the 2048 that the
    // trailer must state. The offset is tested first because the unsigned subtraction would wrap
    // for a larger one.
    if (offset > *size - kTrailerSize || length != *size - kTrailerSize - offset) {
        *size = 0; // a trailer that points elsewhere: nothing to read
        return;
    }
    *data += offset;
    *size = length;
}

std::string sha256Hex(const uint8_t* data, size_t size)
{
    unsigned char digest[32];
    // A failed hash gives an empty string, which equals no 64-digit digest, so the callers refuse
    // the file.
    if (mbedtls_sha256_ret(data, size, digest, 0) != 0)
        return std::string();
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The digest file's lines: name to digest. False on a malformed line or a
// name listed twice.
bool parseDigests(const std::string& text, std::map<std::string, std::string>* digests)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // The shortest valid line has 67 characters: 64 digits, two blanks and a name of one.
        if (line.size() < kDigestHexSize + 3 || line.compare(kDigestHexSize, 2, "  ") != 0)
            return false;
        std::string hex = line.substr(0, kDigestHexSize);
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        if (!digests->emplace(line.substr(kDigestHexSize + 2), hex).second)
            return false;
    }
    return !digests->empty();
}

bool readWholeNoFollow(const std::string& path, std::string* out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info { };
    // The type is taken from the open descriptor, so what is tested is also what is read; a folder
    // or a device is refused.
    bool sound = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    out->clear();
    char buffer[65536];
    while (sound) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            sound = got == 0;
            break;
        }
        out->append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return sound;
}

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
    // Only padding may follow the digits: "0000644" with a NUL gives 420, while "12 3" is refused.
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
    // The checksum is defined with its own eight bytes taken as blanks, so they count 8 * 32 = 256
    // here whatever they hold.
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

bool plainName(const std::string& name)
{
    // Callers append the name to a folder path, so a name that could lead out of that folder or
    // into a subfolder is refused.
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
    // Only one leading "./" is dropped. Any other slash, such as one from a joined prefix, stays
    // and makes plainName refuse the member.
    if (name.rfind("./", 0) == 0)
        name = name.substr(2);
    return name;
}

bool writeMember(const std::string& folder, const PackageMember& member, uint32_t* error)
{
    // Set-user-ID bits and write access for group and others are dropped, and the owner can read
    // and write in any case: 0777 becomes 0755, 0444 becomes 0644.
    unsigned mode = (member.mode & 0755) | 0600;
    int failed = writeNewFile(folder + "/" + member.name, member.bytes.data(), member.bytes.size(), mode);
    if (failed != 0)
        *error = windowsErrorFromErrno(failed);
    return failed == 0;
}
} // namespace

bool readDriverPackage(const uint8_t* data, size_t size, std::vector<PackageMember>* members)
{
    members->clear();
    locateArchive(&data, &size);
    size_t at = 0;
    while (at + kBlock <= size) {
        const uint8_t* header = data + at;
        // A zero block ends the archive. It is tested before the checksum, which would fail on it
        // for want of digits. Bytes that run out without such a block leave the loop and count as
        // malformed.
        if (allZero(header))
            return !members->empty();
        uint64_t length = 0;
        uint64_t mode = 0;
        if (!checksumMatches(header) || !readOctal(header + 124, 12, &length) || !readOctal(header + 100, 8, &mode))
            break;
        at += kBlock;
        // at never exceeds size here, so the subtraction cannot wrap. The bound on length also
        // keeps the rounding below from overflowing.
        if (length > size - at)
            break;
        char type = static_cast<char>(header[156]);
        // Content is padded to whole blocks: 700 bytes take 1024, 0 bytes take 0. The step forward
        // is capped so that a cut-off padding cannot carry at beyond size.
        size_t padded = static_cast<size_t>((length + kBlock - 1) / kBlock * kBlock);
        if (type == '5') { // a folder entry carries nothing we keep
            at += std::min(padded, size - at);
            continue;
        }
        PackageMember member;
        member.name = memberName(header);
        // A NUL type is the old mark for a regular file. Links, devices and extension headers end
        // the reading here, and the whole package is refused.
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

bool packageDigestsMatch(const std::vector<PackageMember>& members)
{
    std::map<std::string, std::string> digests;
    auto manifest = std::find_if(members.begin(), members.end(),
                                 [](const PackageMember& member) { return member.name == kPackageDigestFile; });
    if (manifest == members.end() ||
        !parseDigests(std::string(manifest->bytes.begin(), manifest->bytes.end()), &digests))
        return false;
    size_t checked = 0;
    for (const auto& member : members) {
        if (&member == &*manifest)
            continue;
        auto listed = digests.find(member.name);
        if (listed == digests.end() || listed->second != sha256Hex(member.bytes.data(), member.bytes.size()))
            return false;
        ++checked;
    }
    // Each member checked has matched a listed name, so a smaller count reveals a listed name
    // without a member.
    return checked == digests.size();
}

uint32_t checkExtractedDigests(const std::string& folder)
{
    std::string text;
    std::map<std::string, std::string> digests;
    if (!readWholeNoFollow(folder + "/" + kPackageDigestFile, &text) || !parseDigests(text, &digests))
        return kInvalidData;
    for (const auto& listed : digests) {
        std::string bytes;
        // The list itself comes from the folder, so its names are tested before they become paths.
        // Files that are not listed have no effect on the result.
        if (!plainName(listed.first) || !readWholeNoFollow(folder + "/" + listed.first, &bytes) ||
            sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) != listed.second)
            return kInvalidData;
    }
    return winerr::Success;
}

uint32_t loadDriverPackage(const std::string& archivePath, std::vector<PackageMember>* members)
{
    members->clear();
    std::ifstream in(archivePath, std::ios::binary | std::ios::ate);
    if (!in)
        return winerr::FileNotFound;
    // Opened at its end, the stream gives the size at once. An empty file skips the read and is
    // then refused as an archive without members.
    std::streamoff size = in.tellg();
    if (size < 0)
        return kInvalidData;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return kInvalidData;
    if (!readDriverPackage(bytes.data(), bytes.size(), members) || !packageDigestsMatch(*members)) {
        members->clear();
        return kInvalidData;
    }
    return winerr::Success;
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
