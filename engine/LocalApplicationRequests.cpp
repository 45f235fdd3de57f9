// The small requests of the front ends: debug mode on the driver link, text
// commands to the driver, message tracing, ignoring a device, device
// nicknames and the request to install the service. Each runs on the main
// thread and consumes its event; several pass the request on under a second
// id with what only the application knows added.

#include "engine/LocalApplication.h"

#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "contract/Controller.h"
#include "contract/ProductIdentity.h"
#include "engine/ErrorBox.h"
#include "core/session/ConnectionManager.h"
#include "foundation/Language.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/SetDebugLevelPayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "platform/ProgramRun.h"
#include "platform/SystemVersion.h"

#include <wx/log.h>
#include <wx/stdpaths.h>

#include <chrono>

namespace {
constexpr const char* kNoServerText = "Please connect to a server before using Debug Mode";
constexpr const char* kManyServersText = "Please connect to only *one* server before using Debug Mode";
constexpr const char* kDebugQuestion =
    "Debug mode will log USB messages to disk for later analysis.\n\nWould you like to use Debug Mode?";
constexpr const char* kDriverPrefix = "DRIVER,";
constexpr const char* kUserPrefix = "USER,";
constexpr const char* kTraceOn = "traceMsgs=on";
constexpr const char* kTraceOff = "traceMsgs=off";

wxString microsecondsNow()
{
    auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    return wxString::Format("%lld", static_cast<long long>(since.count()));
}

// A yes-or-no question to the person; the service has nobody to ask and
// takes yes, and a windowless process without a display answers no.
bool askYes(const LocalApplication& app, const wxString& text)
{
    if (app.isService) {
        wxLogInfo("%s -> defaulting to YES because client is running as a service", text);
        return true;
    }
    if (!platform::displayAvailable())
        return false;
    return app.controller && app.controller->askYesNo(text, wxICON_QUESTION) == wxYES;
}

// The text after the prefix's comma, in the letter case typed; empty when
// the text does not start with the prefix (in any letter case).
wxString afterPrefix(const wxString& text, const char* prefix)
{
    wxString wanted(prefix);
    if (!text.Upper().StartsWith(wanted))
        return wxString();
    return text.Mid(wanted.length());
}
} // namespace

void LocalApplication::handleDebugMode()
{
    size_t connections = connectionManager ? connectionManager->connectionCount() : 0;
    if (connections != 1) {
        postErrorBox<EVT_ID_MESSAGE_BOX>(app, connections == 0 ? kNoServerText : kManyServersText);
        return;
    }
    if (!debugMode && !askYes(*this, kDebugQuestion))
        return;
    deviceUse.loadClientDriver();
    // Without a link the level would reach nobody, and the flag would say
    // the messages are logged when they are not.
    if (!deviceUse.linkOpen())
        return;
    debugMode = !debugMode;
    if (debugMode)
        debugSessionStamp = microsecondsNow();
    SetDebugLevelPayload level;
    level.level = debugMode ? 1 : 0;
    level.text = debugSessionStamp;
    postEvent<EVT_ID_DRIVER_DEBUG_LEVEL>(app, level);
    if (!debugMode)
        postEvent<EVT_ID_DEBUG_MODE_NOTIFY>(app);
}

void LocalApplication::handleDebugModeNotify() { }

void LocalApplication::handleTextCommand(const StringPayload& command)
{
    wxString driverText = afterPrefix(command.string, kDriverPrefix);
    if (!driverText.empty()) {
        deviceUse.loadClientDriver();
        postEvent<EVT_ID_DRIVER_TEXT_COMMAND>(app, driverText);
        return;
    }
    wxString userText = afterPrefix(command.string, kUserPrefix);
    if (!userText.empty())
        postEvent<EVT_ID_SET_TRACE_MESSAGES>(app, userText);
}

void LocalApplication::handleSetTraceMessages(const wxString& setting)
{
    if (setting.CmpNoCase(kTraceOn) == 0)
        traceUsbMessages = true;
    else if (setting.CmpNoCase(kTraceOff) == 0)
        traceUsbMessages = false;
}

void LocalApplication::handleIgnoreDevice(const IgnoreDevicePayload& device)
{
    postEvent<EVT_ID_IGNORE_DEVICE_REQUEST>(app, device);
}

void LocalApplication::handleSetDeviceNickname(const AddressConnIdStringPayload& rename)
{
    auto table = connectionStates.hold();
    const DeviceEvent* device = table.findDevice(rename.connectionId, rename.address);
    if (!device)
        return;
    wxString serial = read(cfg::QualifyNicknameBySerial) ? device->deviceSerial : wxString();
    postEvent<EVT_ID_SET_DEVICE_NICKNAME_REQUEST>(app,
                                                  SetDeviceNicknamePayload(device->address, rename.connectionId,
                                                                           device->idVendor, device->idProduct, serial,
                                                                           rename.string));
}

void LocalApplication::handleInstallServiceRequest()
{
    if (deviceUse.devicesInUse()) {
        postErrorBox<EVT_ID_MESSAGE_BOX>(app, translate("INSTALL_SERVICE_BUSY_USING_MSG"));
        return;
    }
    installServiceAfterExit = true;
    AppExitRequestPayload exit;
    exit.askIfDevicesInUse = false;
    postEvent<EVT_ID_APP_EXIT_REQUEST>(app, exit);
}

void LocalApplication::relaunchElevatedInstallService()
{
    // As an argument vector: the configuration path is one word whatever it
    // holds. A refused elevation is not reported; the teardown goes on.
    std::vector<std::string> install = {wxStandardPaths::Get().GetExecutablePath().utf8_string(), "-i", "-c",
                                        configPath.utf8_string()};
    platform::startDetached(platform::elevatedCommand(install));
}
