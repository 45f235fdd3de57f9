#pragma once
// The stand-in for the device information set of all present devices of
// every set-up class, as the driver removal walks it: the virtual host
// controllers that the bus enumerator made present (a channel interface
// record of the device registry), USB 2 before USB 3, each with the hardware
// id of its flavour. Removing one stops its stand-in driver and removes its
// interface and device records; a driver that could not be stopped leaves the
// removal waiting for a restart, as the system's install flags say.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct DriverFlavour;

namespace diflags {
inline constexpr uint32_t NeedRestart = 0x80; // DI_NEEDRESTART
inline constexpr uint32_t NeedReboot = 0x100; // DI_NEEDREBOOT
} // namespace diflags

class PresentDeviceSet {
public:
    // The set, or null with the error (DeviceCall::PresentDevicesOpen).
    static std::unique_ptr<PresentDeviceSet> open(uint32_t* error);

    // 0 when a device exists at the index, else 259.
    uint32_t device(uint32_t index) const;
    // The device's hardware-id list, first id first.
    uint32_t hardwareIds(uint32_t index, std::vector<std::string>* ids) const;
    // Removes the device (DeviceCall::DeviceRemove): 0 or the error.
    uint32_t remove(uint32_t index);
    // The device's install flags after a removal.
    uint32_t installFlags(uint32_t index, uint32_t* flags) const;
    // How many USB devices are plugged into the controller (the children of
    // its device node): those its running stand-in driver reports.
    uint32_t childCount(uint32_t index, uint32_t* count) const;

private:
    PresentDeviceSet() = default;
    struct Entry {
        const DriverFlavour* flavour;
        uint32_t flags = 0;
        long driverPid = 0;
        std::string statusPath;
    };
    std::vector<Entry> devices;
};

} // namespace platform
