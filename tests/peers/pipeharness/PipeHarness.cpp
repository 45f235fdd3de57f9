// The pipe server of the program in a process of its own:
//
//   zr-pipe-harness --root <platform root> --config <ini> [--service]
//                   [--admin-group <name>]
//
// Prints "READY <socket path>" once it listens, or "FAILED <reason>", on
// standard output. Besides the program's commands it answers:
//   "HARNESS WAIT,<address>,<connection id>,<kind>"  a device wait (kind 0
//       in use here, 1 released); replies "OK" once the wait ends in time
//   "HARNESS WAITKEY,<serial>"       a reverse-client wait; replies the list
//   "HARNESS DEVICE,<address>,<connection id>,HERE|OTHER|FREE"
//       posts a device event: in use by this client, by another, or free
//   "HARNESS BIND,<address>,<connection id>,<result>"
//       posts the bind result of the driver link for the device
//   "HARNESS ACK,<serial>,<list>"    posts a reverse-client answer
//   "HARNESS REPLY,<n>"              replies n bytes of "x"
//   "HARNESS QUIT"                   replies "OK" and ends the event loop

#include "engine/LocalApplication.h"
#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "payloads/BindAckEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "pipe/IPCRequestFields.h"
#include "pipe/PipeRequest.h"
#include "pipe/WindowsIPCServer.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

uint32_t numberOf(const wxString& text)
{
    unsigned long value = 0;
    text.ToULong(&value);
    return static_cast<uint32_t>(value);
}

// Told on standard error once the wait is registered, so that a test sends
// the events it waits for only then.
void noteWaiting(const IPCCommandContext& c)
{
    std::fprintf(stderr, "HARNESS waiting: %s\n", c.request.field(2).utf8_string().c_str());
}

wxString harnessWait(IPCCommandContext& c)
{
    uint32_t kind = numberOf(c.request.field(4));
    c.pending.waitUntil(kind == PipeRequest::UntilReleased ? PipeRequest::UntilReleased : PipeRequest::UntilInUse,
                        numberOf(c.request.field(2)), static_cast<uint16_t>(numberOf(c.request.field(3))));
    noteWaiting(c);
    return "OK";
}

wxString harnessWaitKey(IPCCommandContext& c)
{
    c.pending.waitForKey(c.request.field(2));
    noteWaiting(c);
    return wxString();
}

wxString harnessDevice(IPCCommandContext& c)
{
    DeviceEvent device;
    device.address = numberOf(c.request.field(2));
    device.connectionId = static_cast<uint16_t>(numberOf(c.request.field(3)));
    device.connectionUUID.fill(0x11);
    wxString mode = c.request.field(4);
    device.state = mode == "FREE" ? DeviceEvent::StatePresent : DeviceEvent::StatePresent | DeviceEvent::StateInUse;
    device.boundConnectionUUID.fill(mode == "HERE" ? 0x11 : mode == "OTHER" ? 0x22 : 0);
    postEvent<EVT_ID_DEVICE_EVENT>(appObject(), device);
    return "OK";
}

wxString harnessBind(IPCCommandContext& c)
{
    BindAckEvent ack;
    ack.address = numberOf(c.request.field(2));
    ack.connectionId = static_cast<uint16_t>(numberOf(c.request.field(3)));
    ack.resultCode = static_cast<int32_t>(numberOf(c.request.field(4)));
    postEvent<EVT_ID_BIND_ACK>(appObject(), ack);
    return "OK";
}

wxString harnessAck(IPCCommandContext& c)
{
    postEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(
        appObject(), ListReverseClientsAckPayload(c.request.field(2), c.request.restAfterComma(2)));
    return "OK";
}

wxString harnessReply(IPCCommandContext& c)
{
    return wxString(static_cast<size_t>(numberOf(c.request.field(2))), 'x');
}

void stopServerAndQuit();

wxString harnessQuit(IPCCommandContext&)
{
    appObject()->CallAfter([] { stopServerAndQuit(); });
    return "OK";
}

const IPCCommand kHarnessCommands[] = {
    {"HARNESS WAIT", harnessWait}, {"HARNESS WAITKEY", harnessWaitKey}, {"HARNESS DEVICE", harnessDevice},
    {"HARNESS ACK", harnessAck},   {"HARNESS REPLY", harnessReply},     {"HARNESS QUIT", harnessQuit},
    {"HARNESS BIND", harnessBind},
};

class HarnessApp : public wxAppConsole {
public:
    bool OnInit() override
    {
        wxCmdLineParser parser(argc, argv);
        parser.AddOption("", "root", "platform root");
        parser.AddOption("", "config", "configuration file");
        parser.AddOption("", "admin-group", "administrators' group of the service shape");
        parser.AddSwitch("", "service", "run in the service shape");
        if (parser.Parse(false) != 0)
            return false;
        wxString root, config, group;
        if (!parser.Found("root", &root) || !parser.Found("config", &config))
            return false;
        ::setenv("ZR_PLATFORM_ROOT", root.utf8_str(), 1);
        engine = std::make_unique<LocalApplication>(this);
        engine->configPath = config;
        engine->initializeAndLoadConfig();
        if (parser.Found("admin-group", &group))
            engine->configWriteString(cfg::PipeAdminGroup.path, group);
        bool service = parser.Found("service");
        engine->isService = service;
        server = std::make_unique<WindowsIPCServer>(engine.get(), service);
        for (const IPCCommand& command : kHarnessCommands)
            server->addCommand(command);
        if (!server->start()) {
            std::printf("FAILED %s\n", static_cast<const char*>(server->startError().utf8_str()));
            std::fflush(stdout);
            server.reset();
            return false;
        }
        std::printf("READY %s\n", static_cast<const char*>(server->listenPath().utf8_str()));
        std::fflush(stdout);
        return true;
    }

    // The pipe stops while the event loop still exists, as the program's own
    // shutdown does: a handler thread that logs wakes the loop, so the loop
    // must outlive every handler.
    void quit()
    {
        if (server)
            server->stop();
        ExitMainLoop();
    }

    int OnExit() override
    {
        if (server)
            server->stop();
        server.reset();
        if (engine)
            engine->closeConfig();
        engine.reset();
        return 0;
    }

private:
    std::unique_ptr<LocalApplication> engine;
    std::unique_ptr<WindowsIPCServer> server;
};

void stopServerAndQuit()
{
    static_cast<HarnessApp*>(appObject())->quit();
}

} // namespace

wxIMPLEMENT_APP_CONSOLE(HarnessApp);
