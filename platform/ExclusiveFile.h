#pragma once
// Files of the platform layer replaced as a whole: written under a fresh
// name beside the target, then renamed over it, so that a reader never sees
// half a file. The fresh file is created exclusively and through no link,
// under a name never used before, so nothing planted under a temporary name
// (a link to an unrelated file, a file kept open by someone else) is ever
// written through.

#include <string>
#include <sys/types.h>

namespace platform {

// Creates a new, empty file beside `path` (O_CREAT|O_EXCL|O_NOFOLLOW) with
// the given mode; its descriptor, with its name in *temporary, or -1.
int createExclusiveTemporary(const std::string& path, mode_t mode, std::string* temporary);

// Writes the text through an exclusive temporary file and renames it over
// `path`; false (and no temporary left behind) on any failure.
bool replaceFileContents(const std::string& path, const std::string& text, mode_t mode);

// Writes the text whole to the descriptor, again after an interrupted or
// partial write; false when a write fails.
bool writeAll(int fd, const std::string& text);

// Renames a finished temporary over `path`; on failure the temporary is
// removed. Closes the descriptor either way.
bool commitTemporary(int fd, const std::string& temporary, const std::string& path, bool written);

} // namespace platform
