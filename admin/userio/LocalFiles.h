#pragma once
// The local files an administration script reads, appends to and deletes:
// only those the user chose in the dialog's pickers (ChosenFiles), reached
// through no link (platform::NoLinkFile). A path the user did not choose
// gives false, 0 or "" and an error record naming it.
//
// Sizes are bounded: a file of 4 GiB or more has no 32-bit size and is
// refused rather than given modulo 2^32, and GetFileData reads at most
// kMaxFileData bytes, as the escaped text of a larger file would not fit a
// script's string; both raise a script error, which the script can tell
// from an empty file.

#include <cstdint>
#include <string>

class ChosenFiles;

class LocalFiles {
public:
    static constexpr uint64_t kMaxFileData = 16u << 20;

    explicit LocalFiles(const ChosenFiles& chosen) : chosen(chosen) { }

    // Paths are UTF-8. Appends the bytes of the hex text (a final unpaired
    // digit ignored); false when the file could not be opened, written or
    // closed.
    bool appendFile(const std::string& path, const std::string& hexText);
    // True when no file is at the path or it was removed.
    bool deleteFile(const std::string& path);
    // 0 when the size cannot be determined.
    uint32_t getFileSize(const std::string& path);
    // The bytes as "\\x%02x" each; "" when the size cannot be determined.
    std::string getFileData(const std::string& path);

    // Pairs of hexadecimal digits to bytes; any other character counts as 0.
    static std::string decodeHex(const std::string& hexText);
    static std::string escapeBytes(const std::string& bytes);

private:
    const ChosenFiles& chosen;
};
