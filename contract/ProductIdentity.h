#pragma once
// The names and version the program shows on its start-up, one-shot and
// service paths.

inline constexpr const char* kProductDisplayName = "Tamsel USB Share Client";
inline constexpr const char* kProductVersion = "5.1.3";
