/*
 * Runs a test engine and a simulated hub in one process and joins them over loopback. connect()
 * starts the server, posts a lookup event carrying a transport to its port, and pumps events until
 * onConnectionEvent has stored a state with the logged-in bit. List requests from the client reach
 * the handlers set in the constructor, which change the lists under listLock and publish them
 * through the hub again.
 */
#include "tests/support/engine/EngineHub.h"

#include "contract/ThreadEvents.h"
#include "core/session/ConnectionManager.h"
#include "core/transport/TCPTransport.h"
#include "payloads/LookupStateChangePayload.h"
#include "contract/ConfigKeys.h"
#include "tests/support/TestSupport.h"
#include "tests/support/engine/TestEngine.h"

#include <algorithm>
#include <chrono>

namespace testing_support {

namespace {
// Message types of the server protocol that the hub answers here.
constexpr uint8_t kRenameServer = 40;
constexpr uint8_t kAddReverseClient = 62;
constexpr uint8_t kRemoveReverseClient = 63;
constexpr uint8_t kUnignoreDevice = 80;

// The text of a request: its payload up to the first NUL.
std::string textOf(const simserver::SimMessage& m)
{
    std::string text(m.payload.begin(), m.payload.end());
    // Without a NUL, find gives npos and substr keeps the whole payload.
    return text.substr(0, text.find('\0'));
}

// A and B give "A,B"; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

// Removes every equal entry; an item that is not in the list changes nothing.
void erase(std::vector<std::string>& items, const std::string& item)
{
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
}
} // namespace

EngineHub::EngineHub(const std::string& serial, const std::vector<std::string>& reverseClients,
                     const std::vector<std::string>& ignored)
    : engine(std::make_unique<TestEngine>()), serial(serial), reverseList(reverseClients), ignoredList(ignored)
{
    simserver::HubIdentity identity;
    identity.serial = serial;
    identity.name = "Hub " + serial;
    identity.major = 4;
    identity.minor = 2;
    hub = std::make_unique<simserver::SimHub>(server, identity);
    publishLists();
    // The lock covers both the change and the publishing, so the hub gets the lists in the order
    // they changed. The new list goes out through the hub call; the returned vector is empty.
    server.setHandler(kAddReverseClient, [this](const simserver::SimMessage& m) {
        std::lock_guard<std::mutex> guard(listLock);
        reverseList.push_back(textOf(m));
        hub->setReverseClientList(joined(reverseList));
        return std::vector<simserver::SimMessage>();
    });
    server.setHandler(kRemoveReverseClient, [this](const simserver::SimMessage& m) {
        std::lock_guard<std::mutex> guard(listLock);
        erase(reverseList, textOf(m));
        hub->setReverseClientList(joined(reverseList));
        return std::vector<simserver::SimMessage>();
    });
    server.setHandler(kUnignoreDevice, [this](const simserver::SimMessage& m) {
        std::lock_guard<std::mutex> guard(listLock);
        erase(ignoredList, textOf(m));
        hub->setIgnoredList(joined(ignoredList));
        return std::vector<simserver::SimMessage>();
    });
    server.setHandler(kRenameServer, [this](const simserver::SimMessage& m) {
        hub->sendServerConfig(std::string(m.payload.begin(), m.payload.end()), "");
        return std::vector<simserver::SimMessage>();
    });
    // Set before the manager is built, so that the manager cannot meet an earlier value.
    engine->configWriteBool(cfg::AutoFind, false);
    engine->bindEventHandlers();
    manager = std::make_unique<ConnectionManager>(engine.get(), &engine->deviceUse.clientDriver);
    engine->connectionManager = manager.get();
    connectionEvents = EventBindings(this, {onEvent<EVT_ID_CONNECTION_EVENT>(&EngineHub::onConnectionEvent)});
}

EngineHub::~EngineHub()
{
    // The order matters. Our own handler goes first, so last is no longer written; the engine's
    // raw pointer is cleared before the manager it points to is destroyed. Events still queued are
    // then delivered while the engine and its handlers exist. The server stops before the hub its
    // handlers call is freed, and the engine goes last because the manager and the transport were
    // given pointers to it.
    connectionEvents.reset();
    engine->connectionManager = nullptr;
    manager.reset();
    pumpPosted();
    server.stop();
    hub.reset();
    engine->unbindEventHandlers();
    engine.reset();
}

void EngineHub::publishLists()
{
    std::lock_guard<std::mutex> guard(listLock);
    hub->setReverseClientList(joined(reverseList));
    hub->setIgnoredList(joined(ignoredList));
}

Application& EngineHub::application()
{
    return *engine;
}

bool EngineHub::startServer()
{
    return server.start();
}

bool EngineHub::connect()
{
    if (!startServer())
        return false;
    LookupStateChangePayload payload;
    // The port is read here, so the server must already be started.
    payload.setTransport(std::make_unique<TCPTransport>(-1, engine.get(), "127.0.0.1", server.port(), false));
    payload.name = wxString::FromUTF8(serial);
    postEvent<EVT_ID_LOOKUP_STATE_CHANGED>(appObject(), payload);
    return waitLoggedIn();
}

bool EngineHub::waitLoggedIn()
{
    // last is kept between calls, so a login already recorded satisfies the wait at once.
    return pumpUntil([this] { return (last.state & ConnectionEvent::StateLoggedIn) != 0; },
                     testing_support::kWaitLimit);
}

void EngineHub::onConnectionEvent(wxThreadEvent& event, const ConnectionEvent& e)
{
    // Lets the other handlers of this event, such as the engine's, run as well.
    event.Skip();
    if (e.serverSerial.utf8_string() == serial)
        last = e;
}

void EngineHub::dropClient()
{
    server.closeAbruptly();
}

std::vector<std::string> EngineHub::reverseClients()
{
    std::lock_guard<std::mutex> guard(listLock);
    return reverseList;
}

std::vector<std::string> EngineHub::ignored()
{
    std::lock_guard<std::mutex> guard(listLock);
    return ignoredList;
}

} // namespace testing_support
