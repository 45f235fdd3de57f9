/*
 * Takes a snapshot of the registered controllers and then works on it by index. open reads the
 * interface record of each driver flavour and keeps the driver's pid and status path; the other
 * methods start from these entries, and an index past the end gives NoMoreItems, which can end a
 * caller's walk. remove leaves its entry in the vector, so the other indexes stay valid and
 * installFlags can still be asked about the removed device.
 */
#include "platform/PresentDevices.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPrograms.h"

#include <fstream>
#include <string>

namespace platform {

std::unique_ptr<PresentDeviceSet> PresentDeviceSet::open(uint32_t* error)
{
    // *error is written on success too, and a set without devices is still a success.
    if ((*error = injectedDeviceError(DeviceCall::PresentDevicesOpen)) != winerr::Success)
        return nullptr;
    std::unique_ptr<PresentDeviceSet> set(new PresentDeviceSet);
    size_t count = 0;
    const DriverFlavour* const* flavours = driverFlavours(&count);
    for (size_t i = 0; i < count; ++i) {
        ChannelInterface record;
        if (DeviceRegistry::readInterface(flavours[i]->channelGuid, &record))
            set->devices.push_back({flavours[i], 0, record.pid, record.statusPath});
    }
    return set;
}

uint32_t PresentDeviceSet::device(uint32_t index) const
{
    return index < devices.size() ? winerr::Success : winerr::NoMoreItems;
}

uint32_t PresentDeviceSet::hardwareIds(uint32_t index, std::vector<std::string>* ids) const
{
    if (index >= devices.size())
        return winerr::NoMoreItems;
    *ids = {devices[index].flavour->hardwareId};
    return winerr::Success;
}

uint32_t PresentDeviceSet::remove(uint32_t index)
{
    if (index >= devices.size())
        return winerr::NoMoreItems;
    if (uint32_t error = injectedDeviceError(DeviceCall::DeviceRemove))
        return error;
    Entry& entry = devices[index];
    bool usb3 = entry.flavour == &driverFlavour(true);
    // A driver that could not be stopped only sets the flag; removal of its records is attempted
    // all the same. The flag stays set even if that removal then fails.
    if (!stopStandInDriver(usb3))
        entry.flags |= diflags::NeedReboot;
    if (!DeviceRegistry::removeInterface(entry.flavour->channelGuid) ||
        !DeviceRegistry::removeDevice(entry.flavour->probeGuid))
        return winerr::AccessDenied;
    return winerr::Success;
}

uint32_t PresentDeviceSet::installFlags(uint32_t index, uint32_t* flags) const
{
    if (index >= devices.size())
        return winerr::NoMoreItems;
    *flags = devices[index].flags;
    return winerr::Success;
}

uint32_t PresentDeviceSet::childCount(uint32_t index, uint32_t* count) const
{
    if (index >= devices.size())
        return winerr::NoMoreItems;
    *count = 0;
    const Entry& entry = devices[index];
    // A driver that no longer runs has nothing plugged in, whatever its
    // last status file says.
    if (!DeviceRegistry::processAlive(entry.driverPid))
        return winerr::Success;
    std::ifstream status(entry.statusPath);
    std::string line;
    // A line that starts with "device " counts as one device; a status file that cannot be opened
    // leaves the count at 0.
    while (std::getline(status, line))
        *count += line.compare(0, 7, "device ") == 0;
    return winerr::Success;
}

} // namespace platform
