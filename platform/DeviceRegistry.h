#pragma once
// The stand-in for the system's device registry, kept under the platform
// root: for each device-interface class, the driver packages installed for
// its device (date and version, as the device set-up interface reports them)
// and, once the bus enumerator has started the driver, the present channel
// interface with its device path.
//
//   devices/registered/<class GUID>.drivers   one device registered for the
//       class; one line "driver <date> <version> <inf name>" per compatible
//       driver (date: 100 ns units since 1601-01-01; version: four 16-bit
//       numbers, the first highest). An empty file: a device without drivers.
//   devices/interfaces/<class GUID>.interface  "path=", "pid=", "control=",
//       "status=" lines: the device path (the driver's Unix socket), the
//       driver process, its control socket and its status file. The interface
//       is present while that process lives.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct InstalledDriver {
    uint64_t date = 0;
    uint64_t version = 0;
    std::string inf;
};

struct ChannelInterface {
    std::string devicePath;
    long pid = 0;
    std::string controlPath;
    std::string statusPath;
};

class DeviceRegistry {
public:
    // The folder under the platform root that holds the registry.
    static std::string folder();

    // Registers a device for the class, with an empty driver list when new.
    static bool registerDevice(const std::string& classGuid);
    // Registers the device when needed and adds the driver unless an entry
    // with the same date and version is there already.
    static bool addDriver(const std::string& classGuid, const InstalledDriver& driver);
    static bool removeDevice(const std::string& classGuid);
    // Whether a device is registered, and its drivers in installation order.
    static bool readDevice(const std::string& classGuid, std::vector<InstalledDriver>* drivers);

    static bool setInterface(const std::string& classGuid, const ChannelInterface& record);
    // The recorded interface, whether or not its driver still runs.
    static bool readInterface(const std::string& classGuid, ChannelInterface* record);
    // The recorded interface when its driver process is alive.
    static bool presentInterface(const std::string& classGuid, ChannelInterface* record);
    static bool removeInterface(const std::string& classGuid);

    // Whether a process lives (and is not a zombie).
    static bool processAlive(long pid);
};

} // namespace platform
