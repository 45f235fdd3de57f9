/*
 * Stores devices and driver interfaces as small text files under the platform root, one pair of
 * files per class GUID. The drivers file marks a device as registered by merely existing and lists
 * its drivers one per line; the interface file holds key=value lines that describe a serving
 * process. Nothing is cached: each call reads or replaces the files, so separate processes see
 * each other's changes. An interface counts as present only while the process recorded in it is
 * alive.
 */
#include "platform/DeviceRegistry.h"

#include "platform/ExclusiveFile.h"
#include "platform/PlatformRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {
std::string driversFile(const std::string& classGuid)
{
    return platformPath("devices/registered/" + classGuid + ".drivers");
}

std::string interfaceFile(const std::string& classGuid)
{
    return platformPath("devices/interfaces/" + classGuid + ".interface");
}

bool fileExists(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

// Through an exclusive temporary file, so that a reader never sees half a
// file and nothing planted under a temporary name is written through.
bool writeWhole(const std::string& path, const std::string& text)
{
    return !path.empty() && replaceFileContents(path, text, 0600);
}

// The inf word is optional, but a line without the leading "driver", a date and a version is
// rejected and *out stays untouched.
bool parseDriverLine(const std::string& line, InstalledDriver* out)
{
    std::istringstream in(line);
    std::string word;
    InstalledDriver driver;
    if (!(in >> word) || word != "driver")
        return false;
    if (!(in >> driver.date >> driver.version))
        return false;
    in >> driver.inf;
    *out = driver;
    return true;
}

// Fields are separated by blanks, so an empty inf is written as "-" to keep its place in the line.
std::string driverLine(const InstalledDriver& driver)
{
    std::ostringstream out;
    out << "driver " << driver.date << ' ' << driver.version << ' ' << (driver.inf.empty() ? "-" : driver.inf) << '\n';
    return out.str();
}

bool isZombie(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The process name stands in parentheses and may itself contain blanks or ")", so the state
    // letter is found from the last ")". In "42 (a) b) Z 1" that is position 8, and the letter is
    // at position 10.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
} // namespace

std::string DeviceRegistry::folder()
{
    return platformPath("devices/");
}

// An existing file is left alone, since writing an empty one over it would lose the drivers it
// lists.
bool DeviceRegistry::registerDevice(const std::string& classGuid)
{
    std::string path = driversFile(classGuid);
    if (fileExists(path))
        return true;
    return writeWhole(path, "");
}

bool DeviceRegistry::addDriver(const std::string& classGuid, const InstalledDriver& driver)
{
    std::vector<InstalledDriver> drivers;
    readDevice(classGuid, &drivers);
    std::string text;
    for (const auto& known : drivers) {
        // Date and version identify a driver; a differing inf does not make it a new one, and the
        // stored inf is kept. The file is then not rewritten.
        if (known.date == driver.date && known.version == driver.version)
            return registerDevice(classGuid);
        text += driverLine(known);
    }
    text += driverLine(driver);
    return writeWhole(driversFile(classGuid), text);
}

bool DeviceRegistry::removeDevice(const std::string& classGuid)
{
    std::string path = driversFile(classGuid);
    // A file that is already gone counts as removed, so the call can be repeated.
    return !path.empty() && (std::remove(path.c_str()) == 0 || errno == ENOENT);
}

// False means not registered; true with an empty list means registered without drivers. The list
// is cleared in both cases, and lines that do not parse are skipped.
bool DeviceRegistry::readDevice(const std::string& classGuid, std::vector<InstalledDriver>* drivers)
{
    drivers->clear();
    std::ifstream in(driversFile(classGuid));
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        InstalledDriver driver;
        if (parseDriverLine(line, &driver))
            drivers->push_back(driver);
    }
    return true;
}

bool DeviceRegistry::setInterface(const std::string& classGuid, const ChannelInterface& record)
{
    std::ostringstream out;
    out << "path=" << record.devicePath << '\n'
        << "pid=" << record.pid << '\n'
        << "control=" << record.controlPath << '\n'
        << "status=" << record.statusPath << '\n';
    return writeWhole(interfaceFile(classGuid), out.str());
}

bool DeviceRegistry::readInterface(const std::string& classGuid, ChannelInterface* record)
{
    std::ifstream in(interfaceFile(classGuid));
    if (!in)
        return false;
    ChannelInterface found;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first "=", so a value may contain more of them: "path=/a=b" gives the path
        // "/a=b".
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "path")
            found.devicePath = value;
        else if (key == "pid")
            found.pid = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "control")
            found.controlPath = value;
        else if (key == "status")
            found.statusPath = value;
    }
    // A record without a device path is of no use to a caller and is treated as absent; *record
    // then keeps its old content.
    if (found.devicePath.empty())
        return false;
    *record = found;
    return true;
}

bool DeviceRegistry::presentInterface(const std::string& classGuid, ChannelInterface* record)
{
    ChannelInterface found;
    if (!readInterface(classGuid, &found) || !processAlive(found.pid))
        return false;
    *record = found;
    return true;
}

bool DeviceRegistry::removeInterface(const std::string& classGuid)
{
    std::string path = interfaceFile(classGuid);
    return !path.empty() && (std::remove(path.c_str()) == 0 || errno == ENOENT);
}

// Zero and negative numbers are refused first because kill() takes them as process groups, not as
// one process.
bool DeviceRegistry::processAlive(long pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists
    // but belongs to someone else, so it counts as alive.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // A process that has exited but was not yet reaped still answers kill(), though it can no
    // longer serve an interface.
    return !isZombie(pid);
}

} // namespace platform
