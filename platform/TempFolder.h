#pragma once
// Private temporary work folders (the driver installation's "qx<number>"
// folders): created by mkdtemp under the temporary directory ($TMPDIR, else
// /tmp), so each is unique and owner-only, and removed with everything in it.

#include <cstdint>
#include <string>

namespace platform {

// The temporary directory, without a trailing separator.
std::string temporaryDirectory();
// Creates "<temporary directory>/<prefix>XXXXXX": 0 and the path, or a
// Windows error code (injectable as DeviceCall::TempFolderCreate).
uint32_t makePrivateTempFolder(const std::string& prefix, std::string* path);
// Removes a folder and everything in it, links not followed; true when gone.
bool removeFolderTree(const std::string& path);

} // namespace platform
