#pragma once
// The one folder that holds all of the platform layer's state (pipe socket,
// device registry, service registry, lock files, key files). Tests give each
// case its own folder through ZR_PLATFORM_ROOT, so runs never meet.
//
// Whoever can write into the root can plant what the layer reads and follow
// its writes, so the root is trusted only when it and every folder the layer
// uses in it are folders (not links) of the effective user (root for the
// service) that no group or other account may write. Anything else is
// refused: the path functions give an empty text, and the reason is kept
// for platformRootError() and written once to standard error.

#include <string>

namespace platform {

// ZR_PLATFORM_ROOT when set; else $XDG_STATE_HOME/zrclient, else
// $HOME/.local/state/zrclient; with none of them set there is no root (no
// shared fallback such as /tmp). Created (owner only) on first use. Empty
// when refused.
std::string platformRoot();
// The root as a client of another instance's pipe sees it: a root that
// belongs to root (the service's, which its administrators' group reaches)
// is taken as well as one of the effective user. Only for finding the
// pipe: nothing of this user's is kept in a root it does not own.
std::string reachableRoot();
// A path under the root; the folders leading to it are created and checked
// like the root. Empty when refused.
std::string platformPath(const std::string& relative);
// Why the last refusal happened; empty when nothing was refused yet.
std::string platformRootError();

} // namespace platform
