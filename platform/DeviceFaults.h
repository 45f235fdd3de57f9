#pragma once
// Failures that tests make the device layer and the driver-installation
// stand-ins report, so that every branch of their callers runs for real. A
// fault names the call it hits, optionally narrowed by a selector (the I/O
// control code of a request, the program of a start), lets a number of
// matching calls through first and then hits a number of them.

#include <cstdint>

namespace platform {

enum class DeviceCall {
    ClassOpen,           // device information set of an interface class
    DeviceEnum,          // device of the set by index
    DriverListBuild,     // compatible-driver list of a device
    DriverEnum,          // compatible driver by index
    InterfaceEnum,       // present interface by index
    InterfaceDetailSize, // size query of an interface's detail data
    InterfaceDetail,     // the interface's detail data (device path)
    ClassRelease,        // releasing the device information set
    ChannelOpen,         // opening a device path
    RequestCreate,       // the per-request completion event
    ControlIssue,        // issuing a request: an error instead of pending
    ControlCompletion,   // waiting for a request: the completion fails
    TempFolderCreate,    // a private temporary folder
    ProgramStart,        // an outside program of the driver installation
    PresentDevicesOpen,  // the set of all present devices
    DeviceRemove,        // removing a device of that set
};

// Selectors of ProgramStart.
enum DriverProgramId : uint32_t {
    ProgramDriverPackage = 1,
    ProgramCertutil = 2,
    ProgramDriverInstaller = 3,
    ProgramEnumerator = 4,
    ProgramUninstaller = 5,
};

// As the error of a ControlIssue fault: the request completes at once (the
// issuing call succeeds with the request's real result) instead of pending.
inline constexpr uint32_t kCompleteAtOnce = 0xFFFFFFFFu;

struct DeviceFault {
    DeviceCall call = DeviceCall::ClassOpen;
    uint32_t selector = 0; // 0 matches any call of its kind
    uint32_t error = 0;
    uint32_t bytes = 0; // the byte count reported with a failed completion
    int skip = 0;       // matching calls let through before the fault hits
    int count = 1;      // calls hit; negative: every call from then on
};

void injectDeviceFault(const DeviceFault& fault);
void clearDeviceFaults();
// Consulted by the layer at each call: true (and the fault) when one hits.
bool takeDeviceFault(DeviceCall call, uint32_t selector, DeviceFault* hit);
// The same for calls that fail with the fault's error: 0 when none hits.
uint32_t injectedDeviceError(DeviceCall call, uint32_t selector = 0);

// Clears the table when it goes, so that a test's faults never reach the next.
class ScopedDeviceFaults {
public:
    ScopedDeviceFaults() { clearDeviceFaults(); }
    ~ScopedDeviceFaults() { clearDeviceFaults(); }
    ScopedDeviceFaults(const ScopedDeviceFaults&) = delete;
    ScopedDeviceFaults& operator=(const ScopedDeviceFaults&) = delete;
    void add(const DeviceFault& fault) { injectDeviceFault(fault); }
};

} // namespace platform
