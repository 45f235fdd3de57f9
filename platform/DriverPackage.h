#pragma once
// The driver package is a tar archive of our own making (cmake/PackDrivers.cmake):
// the flavour's INF text, its publisher certificate and the stand-in driver
// program, each stored under its base name. Extraction accepts nothing else:
// only regular files with plain names (no folders, no "..", no links), each
// within the archive's bytes, so that a damaged or hostile package cannot
// write outside the folder it is extracted into.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PackageMember {
    std::string name;
    uint32_t mode = 0;
    std::vector<uint8_t> bytes;
};

// Reads the members of an archive held in memory. False when the bytes are
// not a well-formed package (the members read so far are discarded).
bool readDriverPackage(const uint8_t* data, size_t size, std::vector<PackageMember>* members);

// Reads an archive file: 0, or a Windows error code (2 missing file, 13 not a
// valid package).
uint32_t loadDriverPackage(const std::string& archivePath, std::vector<PackageMember>* members);
// Writes members into an existing folder: 0, or the first write's error.
uint32_t writePackageMembers(const std::vector<PackageMember>& members, const std::string& folder);
// Both of the above.
uint32_t extractDriverPackage(const std::string& archivePath, const std::string& folder);

} // namespace platform
