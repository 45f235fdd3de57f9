#pragma once
// How the driver link gets its drivers installed or upgraded when the
// installed ones are missing or older than the embedded package. The
// installer belongs to the service and installation part of the program,
// which sits above the driver link; the program hands it to the application
// object at start-up, and the link reaches it from there.

class DriverInstallation {
public:
    virtual ~DriverInstallation() = default;
    // True when the drivers are in place afterwards.
    // A service installs in process; any other shape runs the package.
    virtual bool installOrUpgradeDrivers(bool runningAsService, bool upgrade) = 0;
    // Makes the virtual host controller appear when its drivers are
    // installed but no controller is present; failures reach the person.
    virtual void runEnumerator() = 0;
};
