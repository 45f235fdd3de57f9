#pragma once
// Private temporary work folders (the driver installation's "qx<number>"
// folders): created by mkdtemp under the temporary directory ($TMPDIR, else
// /tmp), so each is unique and owner-only, and removed with everything in it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The temporary directory, without a trailing separator.
std::string temporaryDirectory();
// Creates "<temporary directory>/<prefix>XXXXXX": 0 and the path, or a
// Windows error code (injectable as DeviceCall::TempFolderCreate). The
// folder is checked to be a real folder of this user, open to nobody else.
uint32_t makePrivateTempFolder(const std::string& prefix, std::string* path);
// Whether the path is a folder (not a link) of this user with no group or
// other access.
bool isPrivateFolder(const std::string& path);
// Creates the file anew (never over an existing name, never through a link)
// with the mode, and writes all of the bytes: 0, or the errno of the failed
// step (the file is removed again then).
int writeNewFile(const std::string& path, const void* data, size_t size, unsigned mode);
// Replaces a file's content: written to a fresh name beside it (mkstemp:
// exclusive, owner-only, no link followed), then renamed over the file.
bool replaceFile(const std::string& path, const std::string& bytes);
// Removes a folder and everything in it, links not followed; true when gone.
bool removeFolderTree(const std::string& path);

} // namespace platform
