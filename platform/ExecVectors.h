#pragma once
// The argument and environment vectors that a spawn or exec takes, built
// one way for every process the program and its tests start.

#include <map>
#include <string>
#include <vector>

namespace platform {

// The NUL-ended pointers to the texts, which must outlive them.
std::vector<char*> execVector(std::vector<std::string>& texts);

// This process's environment with the changes made: every key named loses
// its present entry and, when its value is not empty, gets key=value.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes);

} // namespace platform
