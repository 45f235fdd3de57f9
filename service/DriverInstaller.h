#pragma once
// Installing, upgrading and enumerating the virtual host controller drivers
// from the package embedded in the program. The outside programs of the
// installation (the self-extracting package, "certutil", "dpinsts.exe",
// "qxenum.exe") are reached through their platform stand-ins; each is run
// and waited for, and only a failure to start counts as a failure.

#include "app/interface/DriverInstallation.h"

#include <wx/string.h>

class ClientDriver;
class LocalApplication;

// The installer as the driver link reaches it (through the application).
class DriverInstaller : public DriverInstallation {
public:
    explicit DriverInstaller(LocalApplication& app) : app(app) {}
    bool installOrUpgradeDrivers(const ClientDriver& link, bool upgrade) override;
    void runEnumerator() override;

private:
    LocalApplication& app;
};

// Tells the user, then installs: in process for the service instance (always
// true), else by running the package quietly; false when the work folder or
// the package file could not be made, or the package could not be started.
bool installOrUpgradeDrivers(const ClientDriver& link, LocalApplication& app, bool upgrade);

// Extracts the package into a work folder and runs the bus enumerator from
// it; failures reach the user as message boxes.
void runEnumerator(LocalApplication& app);

// The full installation step by step (also the -d action), every step
// reported through the application's response output.
void installDrivers(LocalApplication& app);

// Writes the package of the application's flavour as "qxdrivers.exe" in the
// folder: 0, or the file error code of the failed create or write.
int writeDriverPackage(LocalApplication& app, const wxString& folder);
