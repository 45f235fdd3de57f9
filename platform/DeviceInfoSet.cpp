/*
 * Takes a snapshot of the registry when a set is opened and answers the index-based calls from it,
 * so later registry changes do not show in an open set. Each call first asks the fault table and
 * returns an injected error before it looks at or changes the set. A driver list must be built
 * before drivers can be read from it.
 */
#include "platform/DeviceInfoSet.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"

namespace platform {

// An empty result is still a set, not null: the caller learns of it through 259 at index 0. *error
// is written on success too, as 0.
std::unique_ptr<DeviceInfoSet> DeviceInfoSet::open(const std::string& classGuid, DeviceQuery query, uint32_t* error)
{
    if ((*error = injectedDeviceError(DeviceCall::ClassOpen)) != winerr::Success)
        return nullptr;
    std::unique_ptr<DeviceInfoSet> set(new DeviceInfoSet);
    if (query == DeviceQuery::RegisteredDevices) {
        // A registered device without drivers still sets hasDevice, so device(0) succeeds while
        // driver(0, 0) gives 259 once the list is built.
        set->hasDevice = DeviceRegistry::readDevice(classGuid, &set->drivers);
    } else {
        ChannelInterface record;
        if (DeviceRegistry::presentInterface(classGuid, &record))
            set->interfaces.push_back(record);
    }
    return set;
}

uint32_t DeviceInfoSet::device(uint32_t index)
{
    if (uint32_t error = injectedDeviceError(DeviceCall::DeviceEnum))
        return error;
    return hasDevice && index == 0 ? winerr::Success : winerr::NoMoreItems;
}

uint32_t DeviceInfoSet::buildDriverList(uint32_t deviceIndex)
{
    if (uint32_t error = injectedDeviceError(DeviceCall::DriverListBuild))
        return error;
    if (!hasDevice || deviceIndex != 0)
        return winerr::InvalidParameter;
    driverListBuilt = true;
    return winerr::Success;
}

uint32_t DeviceInfoSet::driver(uint32_t deviceIndex, uint32_t index, InstalledDriver* out)
{
    if (uint32_t error = injectedDeviceError(DeviceCall::DriverEnum))
        return error;
    // An unbuilt list is a wrong call, 87, and not an empty list, 259, so a loop that runs until
    // 259 can tell the two apart.
    if (!driverListBuilt || deviceIndex != 0)
        return winerr::InvalidParameter;
    if (index >= drivers.size())
        return winerr::NoMoreItems;
    *out = drivers[index];
    return winerr::Success;
}

uint32_t DeviceInfoSet::interfaceAt(uint32_t index)
{
    if (uint32_t error = injectedDeviceError(DeviceCall::InterfaceEnum))
        return error;
    return index < interfaces.size() ? winerr::Success : winerr::NoMoreItems;
}

// The size counts a terminating null: a path of 6 characters needs 7. Even when all goes well the
// return value is 122, never 0.
uint32_t DeviceInfoSet::interfaceDetailSize(uint32_t index, uint32_t* required)
{
    if (uint32_t error = injectedDeviceError(DeviceCall::InterfaceDetailSize))
        return error;
    if (index >= interfaces.size())
        return winerr::NoMoreItems;
    *required = static_cast<uint32_t>(interfaces[index].devicePath.size() + 1);
    return winerr::InsufficientBuffer;
}

uint32_t DeviceInfoSet::interfaceDetail(uint32_t index, std::string* devicePath)
{
    if (uint32_t error = injectedDeviceError(DeviceCall::InterfaceDetail))
        return error;
    if (index >= interfaces.size())
        return winerr::NoMoreItems;
    *devicePath = interfaces[index].devicePath;
    return winerr::Success;
}

// Frees nothing itself; the snapshot goes when the owner destroys the object.
uint32_t DeviceInfoSet::release()
{
    return injectedDeviceError(DeviceCall::ClassRelease);
}

} // namespace platform
