#pragma once
// The names and version the program shows on its start-up, one-shot and
// service paths.

inline constexpr const char* kProductDisplayName = "Tamsel USB Share Client";
inline constexpr const char* kProductVersion = "5.1.3";
// The product's web site: shown and linked in the About dialog, and where
// the update check sends the user for a newer client.
inline constexpr const char* kProductWebsite = "https://www.tamsel-usb-share.example/";
