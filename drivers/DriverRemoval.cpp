#include "drivers/DriverRemoval.h"

#include "contract/Application.h"
#include "contract/StartupState.h"
#include "drivers/DriverTexts.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DriverPrograms.h"
#include "platform/PlatformRoot.h"
#include "platform/PresentDevices.h"
#include "platform/ProgramRun.h"
#include "platform/RegistryKey.h"

#include <cstring>
#include <string>

namespace {
using namespace drivertexts;

const char* const kHardwareIds[] = {"ROOT\\QXHCD", "ROOT\\QXUSB3HC", "ROOT\\KQUSB3HC"};

// An entry is one of this client's drivers when its display name holds one
// of the driver names, in their own letter case, anywhere in the text. Only
// an uninstaller whose program lies under the client's own root runs.
bool isOwnDisplayName(const std::string& name)
{
    static const char* const kDriverNames[] = {"qxhcd", "qxhub", "qxusb3hc"};
    for (const char* driver : kDriverNames)
        if (name.find(driver) != std::string::npos)
            return true;
    return false;
}

bool isVirtualHcd(const std::string& hardwareId)
{
    for (const char* id : kHardwareIds)
        if (hardwareId == id)
            return true;
    return false;
}

// A value's text ends at its first NUL, as the system's data does.
std::string valueText(const platform::RegistryValue& value)
{
    return std::string(value.data.c_str());
}

bool isTextValue(const platform::RegistryValue& value)
{
    return value.type == platform::regtype::String || value.type == platform::regtype::ExpandString;
}

// The uninstall command of a key whose entry is one of this client's.
bool ownUninstaller(const platform::RegistryKey& key, wxString* command)
{
    int count = 0;
    std::string uninstall;
    for (uint32_t index = 0; index < key.valueCount(); ++index) {
        platform::RegistryValue value;
        if (key.value(index, &value) != platform::winerr::Success || !isTextValue(value))
            continue;
        if (value.name == "DisplayName" && isOwnDisplayName(valueText(value))) {
            ++count;
        } else if (value.name == "UninstallString") {
            ++count;
            uninstall = valueText(value);
        }
        if (count == 2) {
            *command = textOf(uninstall);
            return true;
        }
    }
    return false;
}

// Runs one uninstaller quietly; false ends the runs (it needs elevation).
bool runUninstaller(Application& app, const wxString& command, bool* allSucceeded)
{
    std::vector<std::string> arguments;
    if (!platform::splitCommandLine(bytesOf(command), &arguments) ||
        !platform::programLiesUnder(arguments[0], platform::platformRoot())) {
        // Only a program that this client's installation put in place runs.
        app.responseOutputter("Not running uninstaller " + command + ": its program is not part of this client");
        *allSucceeded = false;
        return true;
    }
    arguments.push_back("/q");
    platform::ProgramRun run = platform::runProgram(arguments, platform::ProgramUninstaller);
    if (run.startError == platform::winerr::ElevationRequired) {
        app.responseOutputter("ERROR, You need to run the driver uninstallation with administrator privileges");
        *allSucceeded = false;
        return false;
    }
    if (!run.started()) {
        app.responseOutputter(wxString::Format("Creating uninstall process failed, error 0x%08x (%s)", run.startError,
                                               errorText(run.startError)));
        *allSucceeded = false;
    } else if (run.exitStatus != 0) {
        app.responseOutputter(wxString::Format("Uninstall process %s failed, exit status %d", command, run.exitStatus));
        *allSucceeded = false;
    }
    return true;
}
} // namespace

void findDriverUninstallers(Application& app, const wxString& keyPath, std::vector<wxString>* uninstallers)
{
    uint32_t error = 0;
    std::unique_ptr<platform::RegistryKey> key = platform::RegistryKey::open(bytesOf(keyPath), &error);
    if (!key) {
        app.responseOutputter(wxString::Format("Error 0x%08x opening key %s, %s", error, keyPath, errorText(error)));
        return;
    }
    wxString command;
    if (ownUninstaller(*key, &command))
        uninstallers->push_back(command);
    for (uint32_t index = 0; index < key->subkeyCount(); ++index) {
        std::string name;
        if (key->subkey(index, &name) == platform::winerr::Success)
            findDriverUninstallers(app, keyPath + "\\" + textOf(name), uninstallers);
    }
}

bool removeVirtualHCD(Application& app)
{
    uint32_t error = 0;
    std::unique_ptr<platform::PresentDeviceSet> devices = platform::PresentDeviceSet::open(&error);
    if (!devices) {
        app.responseOutputter(wxString::Format("HCD Remover failed to enumerate (%08x)", error));
        return false;
    }
    for (uint32_t index = 0; devices->device(index) == platform::winerr::Success; ++index) {
        std::vector<std::string> ids;
        if (devices->hardwareIds(index, &ids) != platform::winerr::Success || ids.empty() || !isVirtualHcd(ids[0]))
            continue;
        if ((error = devices->remove(index)) != platform::winerr::Success) {
            app.responseOutputter(wxString::Format("Failed to remove Virtual HCD (%08x)", error));
            return false;
        }
        uint32_t flags = 0;
        if (devices->installFlags(index, &flags) == platform::winerr::Success &&
            (flags & (platform::diflags::NeedRestart | platform::diflags::NeedReboot)))
            app.responseOutputter("Please reboot your computer to complete the uninstall");
        break; // one device a call
    }
    return true;
}

namespace {
// Whether a device is plugged into a present virtual host controller (said
// through the response output when one is).
bool devicesPluggedIn(Application& app)
{
    uint32_t error = 0;
    std::unique_ptr<platform::PresentDeviceSet> devices = platform::PresentDeviceSet::open(&error);
    if (!devices)
        return false; // the removal reports it
    uint32_t total = 0;
    for (uint32_t index = 0; devices->device(index) == platform::winerr::Success; ++index) {
        uint32_t count = 0;
        if (devices->childCount(index, &count) == platform::winerr::Success)
            total += count;
    }
    if (total != 0)
        app.responseOutputter(wxString::Format("ERROR, %u device(s) are in use through the virtual USB host "
                                               "controller; stop using them before removing the drivers",
                                               total));
    return total != 0;
}
} // namespace

int uninstallDrivers(Application& app)
{
    // Removing the controller under a device in use would leave the client
    // that uses it believing it still does.
    if (devicesPluggedIn(app))
        return StartupState::kExitFailed;
    std::vector<wxString> uninstallers;
    findDriverUninstallers(app, platform::kUninstallKeyPath, &uninstallers);
    bool allSucceeded = true;
    for (const wxString& command : uninstallers)
        if (!runUninstaller(app, command, &allSucceeded))
            break;
    bool removed = removeVirtualHCD(app);
    return allSucceeded && removed ? StartupState::kExitSucceeded : StartupState::kExitFailed;
}
