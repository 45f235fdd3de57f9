#pragma once
// Stand-ins for the outside programs of the driver installation. On Windows
// the client runs the self-extracting driver package, "certutil", and the
// package's "dpinsts.exe" and "qxenum.exe" and waits for them; here each is a
// call that does the program's job on the platform root and gives what the
// synchronous run would: -1 when the program could not be started (missing,
// not a valid package, or an injected DeviceCall::ProgramStart fault), else
// its exit code (0 success; a program that started but failed gives 1).
//
//   package "/Q"               quiet installation: extract into a private
//                              folder, trust the certificate, install, run
//                              the enumerator, remove the folder
//   package "/T:<dir>" "/C" "/Q"  extract only, into <dir>
//   certutil -addstore -f <store> <file>   keeps the certificate under
//                              trust/<store>/ in the platform root (a private
//                              store: the system's is never touched)
//   dpinsts /q /c              checks the folder's files against the
//                              package's digests, then installs the driver of
//                              each INF in the folder: copies the stand-in
//                              driver, the INF and the uninstaller to
//                              drivers/<name>/, registers date and version of
//                              the INF's DriverVer for the flavour's probe
//                              class, records the uninstall entry, and
//                              restarts the driver when it was running
//   qxenum [-3]                starts the installed stand-in driver of the
//                              flavour (a detached process serving the device
//                              path) and makes its channel interface present
//
// The package itself is a real program (standins/drivertools/zr-sfx with the
// archive appended): runDriverPackage is what it does, runPackageProgram
// starts it as a process of its own. The uninstall entry's command runs the
// installed uninstaller (zr-dpinst) as a process too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DriverFlavour {
    const char* name;        // "qxusb3hc", "qxhcd"
    const char* inf;         // "qxusb3hc.inf", "qxhcd.inf"
    const char* probeGuid;   // class of the installed-driver probe
    const char* channelGuid; // class of the channel interface
    const char* hardwareId;  // first hardware id of its device
    // The display name of its uninstall entry, exactly as recorded.
    const char* displayName;
};

const DriverFlavour& driverFlavour(bool usb3);
// Both flavours, USB 2 first (the order of the device walk).
const DriverFlavour* const* driverFlavours(size_t* count);

// The file names of the stand-in programs inside a package.
inline constexpr const char* kStandInDriverProgram = "zr-vhcd";
inline constexpr const char* kUninstallerProgram = "zr-dpinst";
// Where the installation records its uninstall entries (below HKEY_LOCAL_MACHINE).
inline constexpr const char* kUninstallKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// What the package program does with its arguments (in this process).
long runDriverPackage(const std::string& packageFile, const std::vector<std::string>& arguments);
// Runs the package file as a program and waits: -1 when it could not be
// started, else its exit status. Elevated (runProgramElevated) when asked.
long runPackageProgram(const std::string& packageFile, const std::vector<std::string>& arguments, bool elevated);
long runCertutilAddStore(const std::string& store, const std::string& certificateFile);
long runDriverInstaller(const std::string& folder);
long runBusEnumerator(const std::string& folder, bool usb3);

// Ends the flavour's running stand-in driver (SIGTERM, SIGKILL after 2 s) and
// removes its interface record; true when no driver of it runs afterwards.
// The recorded process is signalled only when its executable is the
// flavour's installed driver program: a stale record whose pid now belongs
// to an unrelated live process leaves that process alone and gives false.
bool stopStandInDriver(bool usb3);

// What the uninstaller does with "/u <installed INF>" and the quiet switch
// "/q": removes the flavour's installed files and its uninstall entry. Exit
// status 0, 2 for arguments it does not take (it has no interactive form).
int runUninstaller(const std::vector<std::string>& arguments);

// The DriverVer value of an INF text as the system reads it: date (100 ns
// units since 1601-01-01) and version (four 16-bit numbers, first highest).
bool readInfDriverVer(const std::string& infText, uint64_t* date, uint64_t* version);

} // namespace platform
