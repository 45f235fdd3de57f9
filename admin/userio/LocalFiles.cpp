/*
 * Gives a script four file operations that begin alike: the script's path is matched against the
 * user's picks, and the canonical form that comes back is what gets opened or removed, not the
 * script's own spelling. Appending and deleting need a pick for saving, size and data a pick for
 * opening. Content to append arrives as hex text and content read leaves as escaped text, so any
 * byte, zero included, passes through the script as printable characters.
 */
#include "admin/userio/LocalFiles.h"

#include "admin/controls/ScriptText.h"
#include "admin/userio/ChosenFiles.h"
#include "platform/NoLinkFile.h"

#include <wx/log.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

using platform::NoLinkFile;

namespace {

constexpr uint64_t kNoSize = ~uint64_t(0);

// An empty result means the refusal is already logged, so callers just return their own failure
// value.
std::string permittedOrLog(const ChosenFiles& chosen, ChosenFiles::Use use, const std::string& path,
                           const char* function)
{
    std::string form = chosen.permitted(use, path);
    if (form.empty()) {
        const char* picker = use == ChosenFiles::Use::Read ? "SelectFileForOpen" : "SelectFileForSave";
        wxLogError("%s refused \"%s\": the user did not choose that file with %s", function,
                   script_text::fromUtf8(path), picker);
    }
    return form;
}

const char kHexDigits[] = "0123456789abcdef";

int hexDigit(char c)
{
    // Zero is tested first because strchr would find the table's terminator and give 16. The cast
    // matters as well: tolower is undefined for a negative char.
    const char* at = c ? std::strchr(kHexDigits, std::tolower(static_cast<unsigned char>(c))) : nullptr;
    return at ? static_cast<int>(at - kHexDigits) : 0;
}

// The size of a readable regular file at a permitted path, kNoSize when it
// cannot be determined; a file of 4 GiB or more raises a script error.
uint64_t sizeOf(NoLinkFile& file, const std::string& path, const char* function)
{
    if (!file.isOpen())
        return kNoSize;
    const uint64_t size = file.size();
    // 4294967295 bytes still pass and one more throws, which keeps the 32-bit cast in getFileSize
    // from losing bits.
    if (size > UINT32_MAX) {
        wxLogError("%s refused \"%s\": the file is 4 GiB or larger", function, script_text::fromUtf8(path));
        throw std::length_error(std::string(function) + ": the file is 4 GiB or larger");
    }
    return size;
}

} // namespace

bool LocalFiles::appendFile(const std::string& path, const std::string& hexText)
{
    const std::string form = permittedOrLog(chosen, ChosenFiles::Use::Write, path, "AppendFile");
    if (form.empty())
        return false;
    NoLinkFile file = NoLinkFile::open(form, NoLinkFile::Mode::Append);
    if (!file.isOpen()) {
        wxLogError("AppendFile could not open \"%s\": %s", script_text::fromUtf8(form), std::strerror(file.error()));
        return false;
    }
    const std::string bytes = decodeHex(hexText);
    const bool written = file.writeAll(bytes.data(), bytes.size());
    // Closed even after a failed write, and the result counts too, since a write error may surface
    // only at the close.
    const bool closed = file.close();
    if (!written || !closed)
        wxLogError("AppendFile could not write \"%s\"", script_text::fromUtf8(form));
    return written && closed;
}

bool LocalFiles::deleteFile(const std::string& path)
{
    const std::string form = permittedOrLog(chosen, ChosenFiles::Use::Write, path, "DeleteFile");
    if (form.empty())
        return false;
    const NoLinkFile::Removal removal = NoLinkFile::remove(form);
    if (removal == NoLinkFile::Removal::Failed)
        wxLogError("DeleteFile could not remove \"%s\"", script_text::fromUtf8(form));
    return removal != NoLinkFile::Removal::Failed;
}

uint32_t LocalFiles::getFileSize(const std::string& path)
{
    const std::string form = permittedOrLog(chosen, ChosenFiles::Use::Read, path, "GetFileSize");
    if (form.empty())
        return 0;
    NoLinkFile file = NoLinkFile::open(form, NoLinkFile::Mode::Read);
    const uint64_t size = sizeOf(file, form, "GetFileSize");
    return size == kNoSize ? 0 : static_cast<uint32_t>(size);
}

std::string LocalFiles::getFileData(const std::string& path)
{
    const std::string form = permittedOrLog(chosen, ChosenFiles::Use::Read, path, "GetFileData");
    if (form.empty())
        return std::string();
    NoLinkFile file = NoLinkFile::open(form, NoLinkFile::Mode::Read);
    const uint64_t size = sizeOf(file, form, "GetFileData");
    if (size == kNoSize)
        return std::string();
    // Tested before the buffer is allocated. A file right at the limit already makes 5 * 16 = 80
    // MiB of escaped text.
    if (size > kMaxFileData) {
        wxLogError("GetFileData refused \"%s\": the file is larger than 16 MiB", script_text::fromUtf8(form));
        throw std::length_error("GetFileData: the file is larger than 16 MiB");
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    // The read may deliver fewer bytes than the size taken earlier, for instance when the file
    // shrank in between; cutting to the count keeps the filler zeros out of the result.
    bytes.resize(file.read(bytes.data(), bytes.size()));
    return escapeBytes(bytes);
}

std::string LocalFiles::decodeHex(const std::string& hexText)
{
    std::string bytes(hexText.size() / 2, '\0');
    // "4a7" gives one byte, 4 * 16 + 10 = 0x4a, and the 7 is dropped; "4g" gives 0x40.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>(hexDigit(hexText[2 * k]) * 16 + hexDigit(hexText[2 * k + 1]));
    return bytes;
}

std::string LocalFiles::escapeBytes(const std::string& bytes)
{
    std::string text;
    // Five characters for each byte: two backslashes, the x and two digits, so 0x4a becomes \\x4a
    // with both backslashes in the text.
    text.reserve(bytes.size() * 5);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += "\\\\x";
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0f];
    }
    return text;
}
