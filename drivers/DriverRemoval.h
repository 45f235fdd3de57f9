#pragma once
// Removing the virtual host controller drivers (the -y action): every
// uninstaller that this client's driver installation recorded, run quietly,
// then the virtual host controller device itself. All texts go through the
// application's response output.

#include <wx/string.h>

#include <vector>

class Application;

// The -y action: the process's exit status, 0 when every uninstaller ran and
// succeeded and the device removal did not fail, else 1. While a device is
// plugged into a virtual host controller nothing is removed: the action says
// so and gives 1.
int uninstallDrivers(Application& app);

// Appends the uninstall command of every entry at or below the key (a path
// below HKEY_LOCAL_MACHINE) whose "DisplayName" is exactly one of the names
// this client's installation records, depth first, a key before its subkeys.
void findDriverUninstallers(Application& app, const wxString& keyPath, std::vector<wxString>* uninstallers);

// Removes the first present virtual host controller device: false when that
// failed (or the devices could not be listed).
bool removeVirtualHCD(Application& app);
