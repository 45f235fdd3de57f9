#pragma once
// The one folder that holds all of the platform layer's state (pipe socket,
// device registry, service registry, lock files, key files). Tests give each
// case its own folder through ZR_PLATFORM_ROOT, so runs never meet.

#include <string>

namespace platform {

// ZR_PLATFORM_ROOT when set; else $XDG_STATE_HOME/zrclient, else
// ~/.local/state/zrclient. Created (owner only) on first use.
std::string platformRoot();
// A path under the root; the folders leading to it are created.
std::string platformPath(const std::string& relative);

} // namespace platform
