#pragma once
// Installing, upgrading, enumerating and extracting the virtual host
// controller drivers from the package embedded in the program. The outside
// programs of the installation (the self-extracting package, "certutil",
// "dpinsts.exe", "qxenum.exe") are reached through their platform stand-ins;
// each is run and waited for, and a program that could not be started or
// that ended with a non-zero status fails the step that ran it.

#include "contract/DriverInstallation.h"

#include <wx/string.h>

class Application;

// The installer as the driver link reaches it (through the application).
class DriverInstaller : public DriverInstallation {
public:
    explicit DriverInstaller(Application& app) : app(app) { }
    bool installOrUpgradeDrivers(bool runningAsService, bool upgrade) override;
    void runEnumerator() override;

private:
    Application& app;
};

// Tells the user, then installs: in process, step by step, for the service
// instance; else by running the package quietly as a program of its own,
// with the rights of root. True when the installation succeeded.
bool installOrUpgradeDrivers(bool runningAsService, Application& app, bool upgrade);

// Extracts the package into a work folder and runs the bus enumerator from
// it; failures reach the user as message boxes.
void runEnumerator(Application& app);

// The full installation step by step (also the -d action), every step
// reported through the application's response output: the process's exit
// status, 0 when every step succeeded, else 1.
int installDrivers(Application& app);

// The -x action: extracts the package's files into a new folder, which stays
// for the user, and says where: the exit status, 0 or 1.
int extractDrivers(Application& app);

// Writes the package of the application's flavour as "qxdrivers.exe" in the
// folder, as a new file: 0, or the error code (errno) of the failed step.
int writeDriverPackage(Application& app, const wxString& folder);
