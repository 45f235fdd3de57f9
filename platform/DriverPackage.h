#pragma once
// The driver package is a self-extracting program of our own making
// (cmake/PackDrivers.cmake): the extractor program, then a tar archive, then
// a fixed-size trailer "ZRSFX <archive offset> <archive length>\n" (decimal,
// 16 digits each) that says where the archive lies. The archive holds the
// flavour's INF text, its publisher certificate, the stand-in driver and the
// uninstaller, each under its base name, and "qxdrivers.sha256": the SHA-256
// of every other member ("<hex>  <name>" lines), recorded when the package
// was built. Extraction accepts nothing else: only regular files with plain
// names (no folders, no "..", no links), each within the archive's bytes, so
// that a damaged or hostile package cannot write outside the folder it is
// extracted into; and a package whose members disagree with its digests is
// refused as a whole before any of it is written or run.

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

inline constexpr const char* kPackageDigestFile = "qxdrivers.sha256";

// Reads the members of a package (or of a bare archive) held in memory.
// False when the bytes are not well formed (the members read so far are
// discarded). The digests are not looked at here.
bool readDriverPackage(const uint8_t* data, size_t size, std::vector<PackageMember>* members);

// Whether the members agree with the digest member: every other member is
// listed once with its SHA-256, and every listed name is a member.
bool packageDigestsMatch(const std::vector<PackageMember>& members);
// The same for a folder the package was extracted into: each listed file is
// read without following links and compared; 0, or 13 when the digest
// file or a listed file is missing or a file differs.
uint32_t checkExtractedDigests(const std::string& folder);

// Reads a package file and checks its digests: 0, or a Windows error code
// (2 missing file, 13 not a valid package or digests that disagree).
uint32_t loadDriverPackage(const std::string& archivePath, std::vector<PackageMember>* members);
// Writes members into an existing folder, each file created anew (never
// over an existing name or through a link): 0, or the first write's error.
uint32_t writePackageMembers(const std::vector<PackageMember>& members, const std::string& folder);
// Both of the above.
uint32_t extractDriverPackage(const std::string& archivePath, const std::string& folder);

} // namespace platform
