#pragma once
// What the program asks of the operating system's identity: the Windows
// version it would run on (a setting of the layer, since the choice of the
// USB 3 driver and of the console output follows it), whether the system is
// 64-bit while this build is not, and whether a display is there for the
// windowed toolkit.
//
// The version is ZR_WINDOWS_VERSION ("<major>.<minor>", e.g. "6.1" for the
// systems before Windows 10); default 10.0, of the NT family.

namespace platform {

struct WindowsVersion {
    bool ntFamily = true;
    int major = 10;
    int minor = 0;
};

WindowsVersion windowsVersion();
// A 64-bit kernel under a 32-bit build of this program.
bool is64BitSystemUnder32BitBuild();
// Whether a display server is named (X11 or Wayland).
bool displayAvailable();

} // namespace platform
