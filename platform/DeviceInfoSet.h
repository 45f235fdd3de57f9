#pragma once
// The stand-in for a device information set of the device set-up interface:
// a snapshot of the device registry for one interface class, walked by index
// as the system's set is. Every call reports a Windows error code (0 on
// success, 259 when an index is past the end) and can be made to fail by a
// DeviceFaults entry.

#include "platform/DeviceRegistry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class DeviceQuery {
    RegisteredDevices, // every device registered for the class, present or not
    PresentInterfaces, // the interfaces of the class that a running driver serves
};

class DeviceInfoSet {
public:
    // The set, or null with the error in *error.
    static std::unique_ptr<DeviceInfoSet> open(const std::string& classGuid, DeviceQuery query, uint32_t* error);

    // Whether a device exists at the index: 0, or 259.
    uint32_t device(uint32_t index);
    // Builds the compatible-driver list of the device at the index.
    uint32_t buildDriverList(uint32_t deviceIndex);
    // The compatible driver at the index of a built list: 0, or 259.
    uint32_t driver(uint32_t deviceIndex, uint32_t index, InstalledDriver* out);

    // Whether a present interface exists at the index: 0, or 259.
    uint32_t interfaceAt(uint32_t index);
    // The size query of the interface's detail data; like the system's it
    // "fails" with 122 and the size needed.
    uint32_t interfaceDetailSize(uint32_t index, uint32_t* required);
    // The interface's device path.
    uint32_t interfaceDetail(uint32_t index, std::string* devicePath);

    // Releases the set: 0, or the failure's code.
    uint32_t release();

private:
    DeviceInfoSet() = default;

    bool hasDevice = false;
    bool driverListBuilt = false;
    std::vector<InstalledDriver> drivers;
    std::vector<ChannelInterface> interfaces;
};

} // namespace platform
