// The pipe's commands on an engine in this process: the events each queues
// with its payload, the device addresses and their two invalid replies, the
// values that hold commas, the switches' on/off forms, the server lists,
// the configuration round trips and a failed write, the long texts, the
// injected payloads with their refusals, and the requests a peer that may
// not change the service is refused.

#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/BindAckEvent.h"
#include "payloads/ClearAutoUsePayload.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/HostPortPayload.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerByHostnamePortEvent.h"
#include "payloads/ReversePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "pipe/WindowsIPCServer.h"
#include "tests/engine/ConnectionStateEvents.h"
#include "tests/engine/DeviceUseSupport.h"
#include "tests/support/engine/TestEngine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

namespace {

namespace ts = testing_support;
using device_use::EventRecorder;

// Every id a command of the set may queue.
const std::initializer_list<int> kCommandIds = {
    EVT_ID_USE_DEVICE,
    EVT_ID_SEND_DEVICE_PASSWORD,
    EVT_ID_STOP_USING_DEVICE,
    EVT_ID_STOP_USING_ALL,
    EVT_ID_STOP_USING_ALL_LOCAL,
    EVT_ID_SET_DEVICE_NICKNAME,
    EVT_ID_SHOW_MAIN_WINDOW,
    EVT_ID_SET_AUTO_FIND,
    EVT_ID_CLEAR_LOG,
    EVT_ID_SET_REVERSE_LOOKUP,
    EVT_ID_SET_SSL_REVERSE_LOOKUP,
    EVT_ID_TOGGLE_AUTO_USE_ALL,
    EVT_ID_AUTO_USE_HUB_BY_NAME,
    EVT_ID_AUTO_USE_PORT_BY_ADDRESS,
    EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS,
    EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS,
    EVT_ID_CLEAR_AUTO_USE,
    EVT_ID_MANUAL_HUB_ADD,
    EVT_ID_MANUAL_HUB_REMOVE,
    EVT_ID_FARLINK_HUB_ADD,
    EVT_ID_FARLINK_HUB_REMOVE,
    EVT_ID_ADD_REVERSE_CLIENT,
    EVT_ID_REMOVE_REVERSE_CLIENT,
    EVT_ID_LIST_REVERSE_CLIENTS,
    EVT_ID_CUSTOM_DEVICE_EVENT,
    EVT_ID_RENAME_SERVER_BY_HOST_PORT,
    EVT_ID_APP_EXIT_REQUEST,
    EVT_ID_SET_DEVICE_NICKNAME_REQUEST,
    EVT_ID_USE_DEVICE_REQUEST,
    EVT_ID_DISABLE_AUTO_FIND,
    EVT_ID_QUALIFIED_ADDRESS_NOTICE,
    EVT_ID_LIST_IGNORED_DEVICES,
    EVT_ID_UNIGNORE_DEVICE,
};

// Connection id under which addServers records "hub.example". The bind results, device events and
// expected payloads of the tests reuse it, so they have to stay on the same number.
constexpr uint16_t kHubConnection = 3;
// The uid the transport names as the sender of every request.
constexpr uint32_t kPeerUid = 4321;

// Fixture that runs one pipe server over an engine in the test process. A test sends text through
// ask() and then looks at the reply and at what the recorder caught. The recorder keeps its events
// between requests, so a test that queues the same id twice has to clear it in between.
class CommandSet : public ::testing::Test {
protected:
    // Tests start with a server that does not run as a service; those that need the service form
    // call makeServer(true) themselves.
    void SetUp() override { makeServer(false); }

    // Swaps the server while the engine stays, so settings and recorded servers carry over from
    // the former one.
    void makeServer(bool service)
    {
        // The old server goes before the new one is built. With a plain assignment the new one
        // would be constructed while the old one was still attached to the same engine.
        server.reset();
        server = std::make_unique<WindowsIPCServer>(&engine, service);
    }

    // A logged-in server "hub.example" on connection 3 with a free device 7,
    // and one whose name holds dots.
    void addServers()
    {
        // The three records are made directly in the engine's connection state, not posted as
        // events, so names resolve as soon as this returns and the recorder stays empty.
        auto hold = engine.connectionStates.hold();
        hold.recordConnectionEvent(connection_state_events::connectionEvent(kHubConnection, 3, "hub.example"));
        hold.recordDeviceEvent(connection_state_events::deviceEvent(kHubConnection, 7, 1));
        hold.recordConnectionEvent(connection_state_events::connectionEvent(4, 3, "a.b.c"));
    }

    // One request as the transport hands it over, answered while this
    // thread runs the main loop; what it queued is then delivered.
    std::string ask(const std::string& request, bool peerMayChangeState = true)
    {
        // The second member is what the service form goes by when it refuses a request;
        // ask(request, false) speaks as a peer without that right.
        const PipePeer peer{kPeerUid, peerMayChangeState};
        // The request runs on its own thread because some commands wait for an event that the main
        // loop has to deliver. Capturing by reference is sound here: reply.get() below ends the
        // call before the locals go.
        auto reply = std::async(std::launch::async,
                                [&] { return server->processRequest(wxString::FromUTF8(request.c_str()), peer); });
        // A wait of zero seconds merely polls, so the loop keeps turning between two looks at the
        // future.
        ts::pumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // Delivers what is still posted, so a test may read the recorder right after ask()
        // returns.
        ts::pumpPosted();
        return reply.get();
    }

public:
    // The one payload of the id that was queued (the case tables' checks).
    template <class Payload>
    Payload only(int id)
    {
        // Any count but one fails the test without stopping it, and with no payload a default one
        // is returned so the caller's checks can go on. The method is public because the case
        // tables' lambdas reach it through a CommandSet&, which the derived test classes may not
        // do with a protected member.
        auto all = recorder.payloads<Payload>(id);
        EXPECT_EQ(all.size(), 1u) << "id " << id;
        return all.empty() ? Payload() : all.front();
    }

protected:
    // Declared before the server, which holds on to its address: members are destroyed in reverse
    // order, so the server goes first.
    ts::TestEngine engine;
    // Checks that nothing was queued speak for the ids in kCommandIds; a new command's id has to
    // be added there to be covered.
    EventRecorder recorder{kCommandIds};
    std::unique_ptr<WindowsIPCServer> server;
};

// Sends each request of the table, expects "OK" and exactly one event of the named id, and then
// lets the row's own check look into the payload.
TEST_F(CommandSet, EventCommandsQueueTheirEventWithItsPayloadAndAnswerOk)
{
    struct Case {
        const char* request;
        int id;
        // Built from nullptr it is empty and tests as false, so such a row checks the id alone.
        std::function<void(CommandSet&)> check;
    };
    // Keywords match in either case, as the lower-case "stop using all local" shows, and blanks
    // around a value are cut off.
    const Case cases[] = {
        {"STOP USING ALL", EVT_ID_STOP_USING_ALL, nullptr},
        {"stop using all local", EVT_ID_STOP_USING_ALL_LOCAL, nullptr},
        {"SHOW", EVT_ID_SHOW_MAIN_WINDOW, nullptr},
        {"AUTOFIND", EVT_ID_SET_AUTO_FIND, nullptr},
        {"CLEAR LOG", EVT_ID_CLEAR_LOG, nullptr},
        {"REVERSE", EVT_ID_SET_REVERSE_LOOKUP, nullptr},
        {"REVERSE,ON", EVT_ID_SET_REVERSE_LOOKUP, nullptr}, // the keyword is field 1 only: a toggle
        {"SSLREVERSE", EVT_ID_SET_SSL_REVERSE_LOOKUP, nullptr},
        {"AUTO USE ALL", EVT_ID_TOGGLE_AUTO_USE_ALL, nullptr},
        {"AUTO USE HUB,  My Hub  ", EVT_ID_AUTO_USE_HUB_BY_NAME, nullptr},
        {"AUTO USE CLEAR ALL", EVT_ID_CLEAR_AUTO_USE,
         [](CommandSet& t) { EXPECT_EQ(t.only<ClearAutoUsePayload>(EVT_ID_CLEAR_AUTO_USE).scope, "*"); }},
        {"EXIT", EVT_ID_APP_EXIT_REQUEST,
         [](CommandSet& t) { EXPECT_FALSE(t.only<AppExitRequestPayload>(EVT_ID_APP_EXIT_REQUEST).askIfDevicesInUse); }},
        {"MANUAL HUB ADD, myhub ", EVT_ID_MANUAL_HUB_ADD,
         [](CommandSet& t) {
             // " myhub " loses its outer blanks, and with no port given the hub default 17625 is
             // filled in.
             auto p = t.only<HostPortPayload>(EVT_ID_MANUAL_HUB_ADD);
             EXPECT_EQ(p.host, "myhub");
             EXPECT_EQ(p.port, 17625);
         }},
        // 20 characters with one "-": a host, not a rendezvous address.
        {"MANUAL HUB REMOVE,abcdefghij-klmnopqrs", EVT_ID_MANUAL_HUB_REMOVE,
         [](CommandSet& t) {
             // One more character would change the outcome: "abcdefghij-klmnopqrst" has 21 and is
             // treated as a rendezvous address in the server list test below.
             auto p = t.only<HostPortPayload>(EVT_ID_MANUAL_HUB_REMOVE);
             EXPECT_EQ(p.host, "abcdefghij-klmnopqrs");
             EXPECT_EQ(p.port, 17625);
         }},
        {"MANUAL HUB ADD,10.0.0.9:99", EVT_ID_MANUAL_HUB_ADD,
         [](CommandSet& t) { EXPECT_EQ(t.only<HostPortPayload>(EVT_ID_MANUAL_HUB_ADD).port, 99); }},
        {"ADD REVERSE,SER-1,client.lan", EVT_ID_ADD_REVERSE_CLIENT,
         [](CommandSet& t) {
             auto p = t.only<ReversePayload>(EVT_ID_ADD_REVERSE_CLIENT);
             EXPECT_EQ(p.serverSerial, "SER-1");
             EXPECT_EQ(p.clientHost, "client.lan");
             // Reverse clients have a default port of their own, 17627, not the 17625 of the hubs.
             EXPECT_EQ(p.clientPort, 17627);
         }},
        // Hosts go as typed, brackets kept.
        {"REMOVE REVERSE,SER-1,[fe80::1]:99", EVT_ID_REMOVE_REVERSE_CLIENT,
         [](CommandSet& t) {
             auto p = t.only<ReversePayload>(EVT_ID_REMOVE_REVERSE_CLIENT);
             EXPECT_EQ(p.clientHost, "[fe80::1]");
             EXPECT_EQ(p.clientPort, 99);
         }},
        // Typed, a bare IPv6 literal has no port; brackets give it one.
        {"MANUAL HUB ADD,fe80::1", EVT_ID_MANUAL_HUB_ADD,
         [](CommandSet& t) {
             // Splitting at the last colon would give host "fe80:" and port 1; instead the whole
             // text is the host and the default port applies.
             auto p = t.only<HostPortPayload>(EVT_ID_MANUAL_HUB_ADD);
             EXPECT_EQ(p.host, "fe80::1");
             EXPECT_EQ(p.port, 17625);
         }},
        {"MANUAL HUB REMOVE,[fe80::1]:5000", EVT_ID_MANUAL_HUB_REMOVE,
         [](CommandSet& t) {
             auto p = t.only<HostPortPayload>(EVT_ID_MANUAL_HUB_REMOVE);
             EXPECT_EQ(p.host, "[fe80::1]");
             EXPECT_EQ(p.port, 5000);
         }},
        {"SERVER RENAME,hub.lan:17625,New, Name", EVT_ID_RENAME_SERVER_BY_HOST_PORT,
         [](CommandSet& t) {
             auto p = t.only<RenameServerByHostnamePortEvent>(EVT_ID_RENAME_SERVER_BY_HOST_PORT);
             EXPECT_EQ(p.host, "hub.lan");
             EXPECT_EQ(p.port, 17625);
             // The new name is one field, so ", Name" is dropped. DEVICE RENAME differs: its value
             // runs to the end of the request, commas included.
             EXPECT_EQ(p.newName, "New");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Ids recur in the table, so an event left from the row before would break the count of
        // one.
        recorder.clear();
        EXPECT_EQ(ask(c.request), "OK");
        // Stops here on a wrong count, because front() of an empty list is undefined.
        ASSERT_EQ(recorder.seen.size(), 1u);
        EXPECT_EQ(recorder.seen.front().id, c.id);
        if (c.check)
            c.check(*this);
    }
    recorder.clear();
    // The hub name travels as the event's own string and not in a payload, so only() cannot fetch
    // it and the request is sent once more here. The outer blanks go, the one inside "My Hub"
    // stays.
    ask("AUTO USE HUB,  My Hub  ");
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(static_cast<wxThreadEvent*>(recorder.seen.front().event.get())->GetString(), "My Hub");
}

TEST_F(CommandSet, HostAndPortTextsThatAreNoServerAreRefusedAndQueueNothing)
{
    // Ports 0 and 65536 lie just outside the range 1 to 65535. An empty port after the colon and
    // an empty host before it are refused too, not replaced by a default. The hub, reverse and
    // rename commands each answer with their own usage text.
    const std::pair<const char*, const char*> cases[] = {
        {"MANUAL HUB ADD,host:0", "ERROR: Specify <host[:port]>, the port from 1 to 65535"},
        {"MANUAL HUB ADD,host:65536", "ERROR: Specify <host[:port]>, the port from 1 to 65535"},
        {"MANUAL HUB ADD,host:abc", "ERROR: Specify <host[:port]>, the port from 1 to 65535"},
        {"MANUAL HUB REMOVE,host:", "ERROR: Specify <host[:port]>, the port from 1 to 65535"},
        {"MANUAL HUB REMOVE,:5000", "ERROR: Specify <host[:port]>, the port from 1 to 65535"},
        {"MANUAL HUB ADD,", "ERROR: Specify <host[:port]>, the port from 1 to 65535"},
        {"ADD REVERSE,SER-1,client.lan:70000", "ERROR: Specify <server serial>,<client[:port]>"},
        {"REMOVE REVERSE,SER-1,", "ERROR: Specify <server serial>,<client[:port]>"},
        {"SERVER RENAME,nocolon,Name", "ERROR: Specify <hubaddress:port>,<new name>"},
        {"SERVER RENAME,hub.lan:0,Name", "ERROR: Specify <hubaddress:port>,<new name>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        recorder.clear();
        EXPECT_EQ(ask(c.first), c.second);
        EXPECT_TRUE(recorder.seen.empty());
    }
}

TEST_F(CommandSet, DeviceAddressesResolveByServerNameOrCombinedNumber)
{
    // With both servers known, a "nohub" row fails for its name and not for want of servers.
    addServers();
    // The last two fields count only for a row that resolves.
    struct Case {
        const char* text;
        bool resolves;
        uint32_t address;
        uint16_t connectionId;
    };
    // Text with a dot is a server name and a device number; text without one is a single number
    // whose low 32 bits are the device and whose next 16 are the connection. 281470681743367 is
    // 65535 * 2^32 + 7, so device 7 on connection 0xFFFF. Neither form asks whether the device
    // exists: no device 9 was recorded for "a.b.c", and no server has connection 1 or 0xFFFF.
    const Case cases[] = {
        {"hub.example.7", true, 7, kHubConnection},
        {"a.b.c.9", true, 9, 4},              // split at the last dot only
        {"4294967303", true, 7, 1},           // 2^32 + 7
        {"281470681743367", true, 7, 0xFFFF}, // the connection id is bits 32 to 47
        {"nohub.7", false, 0, 0},
        {"hub.example.x", false, 0, 0},
        {"hub.example.-1", false, 0, 0},
        {"hub.example.4294967296", false, 0, 0}, // no 32-bit address
        {"hub.example.", false, 0, 0},
        {"12a", false, 0, 0},
        {"", false, 0, 0},
        {"99999999999999999999", false, 0, 0}, // no 64-bit number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 0;
        uint16_t connectionId = 0;
        ASSERT_EQ(server->resolveDeviceAddress(c.text, address, connectionId), c.resolves);
        // After a failed lookup the two outputs are left unchecked, so callers should not read
        // them then.
        if (c.resolves) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(connectionId, c.connectionId);
        }
    }
}

TEST_F(CommandSet, AnUnresolvedAddressGetsTheCommandsOwnReplyAndQueuesNothing)
{
    addServers();
    // The replies differ in one letter: STOP USING and DEVICE INFO say "invalid" in lower case,
    // the others "Invalid". Clients may compare the text, so both spellings are pinned. USE with
    // no address at all answers like an unknown one.
    const std::pair<const char*, const char*> cases[] = {
        {"USE,nohub.7", "ERROR: Invalid address"},
        {"DEVICE RENAME,nohub.7,x", "ERROR: Invalid address"},
        {"AUTO USE PORT,nohub.7", "ERROR: Invalid address"},
        {"AUTO USE DEVICE,nohub.7", "ERROR: Invalid address"},
        {"AUTO USE DEVICE PORT,nohub.7", "ERROR: Invalid address"},
        {"CUSTOM EVENT,nohub.7,port=on", "ERROR: Invalid address"},
        {"STOP USING,nohub.7", "ERROR: invalid address"},
        {"DEVICE INFO,nohub.7", "ERROR: invalid address"},
        {"USE", "ERROR: Invalid address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(ask(c.first), c.second);
    }
    // The recorder is not cleared in the loop, so this one check covers every request above.
    EXPECT_TRUE(recorder.seen.empty());
}

TEST_F(CommandSet, DeviceCommandsQueueForTheResolvedDeviceAndKeepCommasInTheirValues)
{
    addServers();
    // The three commands carry the same payload and differ in the event id alone. That is also why
    // only() works here without clearing the recorder.
    const std::pair<const char*, int> autoUse[] = {
        {"AUTO USE PORT,hub.example.7", EVT_ID_AUTO_USE_PORT_BY_ADDRESS},
        {"AUTO USE DEVICE,hub.example.7", EVT_ID_AUTO_USE_DEVICE_BY_ADDRESS},
        {"AUTO USE DEVICE PORT,hub.example.7", EVT_ID_AUTO_USE_DEVICE_PORT_BY_ADDRESS}};
    for (const auto& c : autoUse) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(ask(c.first), "OK");
        auto p = only<QualifiedAddressPayload>(c.second);
        EXPECT_EQ(p.address, 7u);
        // The request names no connection; 3 comes from looking up "hub.example".
        EXPECT_EQ(p.connectionId, kHubConnection);
    }

    // The value is everything after the second comma, with the blank behind its own comma kept.
    EXPECT_EQ(ask("DEVICE RENAME,hub.example.7,Left, front printer"), "OK");
    EXPECT_EQ(only<AddressConnIdStringPayload>(EVT_ID_SET_DEVICE_NICKNAME).string, "Left, front printer");
    EXPECT_EQ(ask("CUSTOM EVENT,hub.example.7,echo a,b"), "OK");
    auto custom = only<AddressConnIdStringPayload>(EVT_ID_CUSTOM_DEVICE_EVENT);
    EXPECT_EQ(custom.string, "echo a,b");
    EXPECT_EQ(custom.connectionId, kHubConnection);
}

// Plays the driver link's part: the request waits on another thread until a bind result for its
// device arrives, and that result alone decides between "OK" and "FAILED".
TEST_F(CommandSet, UseQueuesTheUseRequestOrOnlyThePasswordAndWaitsForTheBindResult)
{
    addServers();
    // Posts the driver link's result for the device that the requests name, device 7 on
    // hub.example's connection.
    auto bindResult = [](int32_t resultCode) {
        BindAckEvent ack;
        ack.address = 7;
        ack.connectionId = kHubConnection;
        ack.resultCode = resultCode;
        postEvent<EVT_ID_BIND_ACK>(appObject(), ack);
    };
    // Giving both UUIDs the same first byte makes the event say that the device is bound by this
    // very connection.
    auto inUseHere = [] {
        DeviceEvent d = connection_state_events::deviceEvent(kHubConnection, 7, 3);
        d.connectionUUID[0] = 1;
        d.boundConnectionUUID[0] = 1;
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), d);
    };
    // A null password marks a row that expects the plain use request.
    struct Case {
        const char* request;
        int queued;
        const char* password;
        int32_t result; // the driver link's bind result
        const char* reply;
    };
    // The server's announcement that it bound the device is no answer: the
    // driver may yet find no local address for it and release it.
    const Case cases[] = {
        {"use,hub.example.7", EVT_ID_USE_DEVICE, nullptr, 0, "OK"},
        {"USE,hub.example.7,", EVT_ID_USE_DEVICE, nullptr, 0, "OK"}, // a trailing comma is no password
        {"USE,hub.example.7,pa,ss word", EVT_ID_SEND_DEVICE_PASSWORD, "pa,ss word", 0, "OK"},
        {"USE,hub.example.7", EVT_ID_USE_DEVICE, nullptr, BindAckEvent::ResultRefused, "FAILED"},
        {"USE,hub.example.7", EVT_ID_USE_DEVICE, nullptr, BindAckEvent::ResultFailed, "FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        recorder.clear();
        // ask() would not do here: it pumps until the reply is there, but the reply needs the bind
        // result that this thread posts further down.
        auto reply = std::async(std::launch::async, [&] { return server->processRequest(c.request); });
        // Once the event is recorded the request has been parsed and queued, so the events posted
        // below come after it.
        ASSERT_TRUE(recorder.waitFor(c.queued, 1));
        // A password replaces the plain use request and is not sent in addition to it; two events
        // would mean two attempts.
        EXPECT_EQ(recorder.seen.size(), 1u);
        if (c.password) {
            auto p = only<AddressConnIdStringPayload>(EVT_ID_SEND_DEVICE_PASSWORD);
            EXPECT_EQ(p.string, c.password);
            EXPECT_EQ(p.address, 7u);
        }
        inUseHere();
        // The device event has to be delivered before the look at the future, or a still pending
        // reply would prove nothing.
        ts::pumpPosted();
        EXPECT_NE(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // Result 0 ends the wait with "OK"; refused and failed both give "FAILED", so the pipe's
        // client cannot tell them apart.
        bindResult(c.result);
        ts::pumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_EQ(reply.get(), c.reply);
    }
}

TEST_F(CommandSet, ListReverseAnswersWithTheListOfItsOwnServer)
{
    // Runs on its own thread without ask(), since the reply depends on the acknowledgement that
    // this thread posts below.
    auto reply = std::async(std::launch::async, [&] { return server->processRequest("LIST REVERSE,SER-1"); });
    ASSERT_TRUE(recorder.waitFor(EVT_ID_LIST_REVERSE_CLIENTS, 1));
    EXPECT_EQ(only<StringPayload>(EVT_ID_LIST_REVERSE_CLIENTS).string, "SER-1");
    // Another server's answer leaves the wait as it is.
    postEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(appObject(), ListReverseClientsAckPayload("SER-2", "x:1"));
    // Makes sure the foreign answer was really delivered before the reply is checked to be still
    // pending.
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_NE(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    postEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(appObject(),
                                               ListReverseClientsAckPayload("SER-1", "a.lan:17627,b.lan:9"));
    ts::pumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // The list comes back as the acknowledgement carried it, neither reordered nor reformatted.
    EXPECT_EQ(reply.get(), "a.lan:17627,b.lan:9");
}

// The events can only toggle, so ON and OFF have to compare the wanted state with the stored one.
// A toggle sent while the setting is already right would turn it the wrong way.
TEST_F(CommandSet, ReverseOnAndOffToggleOnlyWhenTheSettingIsTheOtherWay)
{
    // The setting is the stored value before the request; toggles says whether an event is due.
    struct Case {
        const char* request;
        const char* key;
        bool setting;
        bool toggles;
    };
    const Case cases[] = {
        {"REVERSE ON", cfg::ReverseLookup.path, false, true},
        {"REVERSE ON", cfg::ReverseLookup.path, true, false},
        {"REVERSE OFF", cfg::ReverseLookup.path, true, true},
        {"REVERSE OFF", cfg::ReverseLookup.path, false, false},
        {"SSLREVERSE ON", cfg::SSLReverseLookup.path, false, true},
        {"SSLREVERSE OFF", cfg::SSLReverseLookup.path, false, false},
        {"SSLREVERSE OFF", cfg::SSLReverseLookup.path, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + (c.setting ? " while on" : " while off"));
        // Written afresh for each row, so no row depends on what the one before left behind.
        engine.configWriteBool(c.key, c.setting);
        recorder.clear();
        // "OK" comes back whether or not a toggle was queued, so the reply does not tell a client
        // that something changed.
        EXPECT_EQ(ask(c.request), "OK");
        EXPECT_EQ(recorder.seen.size(), c.toggles ? 1u : 0u);
    }
}

TEST_F(CommandSet, ServerListCommandsReadTheListAndRefuseRendezvousAddressesNothingHandles)
{
    const std::string rendezvous = "abcdefghij-klmnopqrst"; // 21 characters
    // Starts from an empty list, for which REMOVE ALL still answers "OK" and queues nothing.
    ASSERT_EQ(ask("MANUAL HUB LIST"), "");
    EXPECT_EQ(ask("MANUAL HUB REMOVE ALL"), "OK");
    EXPECT_TRUE(recorder.seen.empty());

    // Both commands have to recognise the 21-character form and refuse it; taken for a host name
    // it would be queued with the default port.
    for (const char* command : {"MANUAL HUB ADD,", "MANUAL HUB REMOVE,"}) {
        std::string reply = ask(command + rendezvous);
        // rfind with position 0 asks whether the reply starts with the text.
        EXPECT_EQ(reply.rfind("ERROR: ", 0), 0u) << reply;
        EXPECT_NE(reply.find("not handled"), std::string::npos) << reply;
    }
    EXPECT_TRUE(recorder.seen.empty());

    // Six entries parted by commas: four with host and port, one rendezvous address and a bare
    // "7".
    engine.configWriteString(cfg::ManualHubs.path,
                             wxString::FromUTF8("a:1,b.lan:2,fe80::1:3,[fe80::2]:4," + rendezvous + ",7"));
    // LIST prints the entries as stored, one to a line with a line break after the last, so "7"
    // shows up although it names no server.
    EXPECT_EQ(ask("MANUAL HUB LIST"), "a:1\nb.lan:2\nfe80::1:3\n[fe80::2]:4\n" + rendezvous + "\n7\n");
    EXPECT_EQ(ask("MANUAL HUB REMOVE ALL"), "OK");
    // Of the six entries four arrive here, the rendezvous address goes out under its own id, and
    // "7" is dropped.
    auto removed = recorder.payloads<EVT_ID_MANUAL_HUB_REMOVE>();
    // An entry without a port names no server and is not sent.
    ASSERT_EQ(removed.size(), 4u);
    EXPECT_EQ(removed[0].host, "a");
    EXPECT_EQ(removed[1].port, 2);
    // An IPv6 host goes as listed, bare or in its brackets.
    EXPECT_EQ(removed[2].host, "fe80::1");
    // A listed entry is split at its last colon, so "fe80::1:3" is host "fe80::1" with port 3.
    // Typed text is read differently: there a bare IPv6 literal has no port.
    EXPECT_EQ(removed[2].port, 3);
    EXPECT_EQ(removed[3].host, "[fe80::2]");
    EXPECT_EQ(removed[3].port, 4);
    EXPECT_EQ(only<StringPayload>(EVT_ID_FARLINK_HUB_REMOVE).string, rendezvous);

    // Covers an empty serial, a missing client field and an empty client field, which share one
    // usage reply.
    for (const char* request : {"ADD REVERSE,,client", "ADD REVERSE,SER-1", "REMOVE REVERSE,SER-1,"})
        EXPECT_EQ(ask(request), "ERROR: Specify <server serial>,<client[:port]>") << request;
}

TEST_F(CommandSet, ConfigurationRoundTripsAndAFailedWriteIsAnError)
{
    // The value is everything after the key, so commas and the blank before "x" survive. The
    // default of a read is taken the same way, as "a,b" shows below.
    EXPECT_EQ(ask("CONFIG_WRITE_STRING,/General/HotKeys,ctrl+a,ctrl+b, x"), "OK");
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/HotKeys"), "ctrl+a,ctrl+b, x");
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Nothing,a,b"), "a,b");
    EXPECT_EQ(ask("CONFIG_READ_STRING,/General/Nothing"), "");
    // Text to write and what is read back. "true" and "1" count as true, anything else tried here
    // as false.
    const std::pair<const char*, const char*> bools[] = {
        {"true", "TRUE"}, {"1", "TRUE"}, {"yes", "FALSE"}, {"FALSE", "FALSE"}};
    for (const auto& b : bools) {
        EXPECT_EQ(ask(std::string("CONFIG_WRITE_BOOL,/T/Flag,") + b.first), "OK");
        // The default is TRUE on purpose: FALSE can then only come from the stored value, which
        // shows that "yes" was written as false and not skipped.
        EXPECT_EQ(ask("CONFIG_READ_BOOL,/T/Flag,TRUE"), b.second) << b.first;
    }
    // The number is read as far as it goes: the leading blank is skipped, "xyz" ends it, and the
    // field after the comma has no part in it, which leaves -42.
    EXPECT_EQ(ask("CONFIG_WRITE_INT,/T/Count, -42xyz,1"), "OK");
    EXPECT_EQ(ask("CONFIG_READ_INT,/T/Count,5"), "-42");
    // A default that is no number counts as 0 and is not an error.
    EXPECT_EQ(ask("CONFIG_READ_LONG,/T/Missing,none"), "0");
    EXPECT_EQ(ask("CONFIG_READ_BOOL,/T/Missing,1"), "TRUE");

    // The store cannot be written once its file's place is a folder.
    std::string file = engine.configFilePath().utf8_string();
    // The file has to go first, since mkdir fails on an existing name. That unlink succeeds also
    // shows that the writes above reached the disk.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    // One request for each write command, as each has to report the failed save itself and not
    // answer "OK".
    for (const char* request :
         {"CONFIG_WRITE_STRING,/T/Text,v", "CONFIG_WRITE_BOOL,/T/Flag,1", "CONFIG_WRITE_INT,/T/Count,3,1"}) {
        std::string reply = ask(request);
        EXPECT_EQ(reply.rfind("ERROR: ", 0), 0u) << request << " -> " << reply;
    }
    ::rmdir(file.c_str());
}

TEST_F(CommandSet, HelpAndListDescribeTheSwitchesAsTheyStandNow)
{
    // One switch on and one off, so both wordings of the help appear. Reverse lookup is left unset
    // and counts as off.
    engine.configWriteBool(cfg::AutoShareAll, true);
    engine.configWriteBool(cfg::AutoFind, false);
    // Help is compared at its start and end, with a few lines in between, so a new command in the
    // middle does not break the test.
    std::string help = ask("HELP");
    EXPECT_EQ(help.rfind("\nTamsel USB Share Client (v5.1.3) API commands (<> = required, [] = optional, | = OR):\n\n"
                         "List devices:\n    \"LIST\"\n"
                         "Get the detailed full client state as an XML Document:\n    GET CLIENT STATE\n",
                         0),
              0u)
        << help;
    // Help names what the command would do next, the opposite of the present state: auto-use all
    // is on, so the line offers to turn it off.
    EXPECT_NE(help.find("Turn auto-use all devices off:\n    \"AUTO USE ALL\"\n"), std::string::npos);
    EXPECT_NE(help.find("Turn auto-find on:\n    \"AUTOFIND\"\n"), std::string::npos);
    EXPECT_NE(help.find("Turn reverse lookup on:\n    \"REVERSE\"\n"), std::string::npos);
    // The examples quote the program as it was started, which varies from run to run, so the
    // expected text is built from argv[0].
    std::string program = wxString(appObject()->argv[0]).utf8_string();
    std::string examples = "Help:\n    \"HELP\"\n\nE.g: To get a list of devices, " + program +
        " -t \"LIST\"\nE.g: Use a device, " + program + " -t \"USE,MYHUB.114\"";
    // Guards the subtraction below, which would wrap round to a huge offset if the help were
    // shorter than the examples.
    ASSERT_GE(help.size(), examples.size());
    EXPECT_EQ(help.substr(help.size() - examples.size()), examples);

    // No server is recorded, so the device part is empty and the switch states follow the heading
    // directly.
    std::string list = ask("LIST");
    EXPECT_EQ(list,
              "Tamsel USB Share Client IPC, below are the available devices:\n"
              "(Value in brackets = address, * = Auto-Use)\n\n"
              "\nAuto-Find currently off\nAuto-Use All currently on\nReverse Lookup currently off\n"
              "Reverse SSL Lookup currently off\nTamsel USB Share Client not running as a service");
    // The engine and its settings stay; what changes is the last line, which has no line break
    // after it and is therefore cut out behind the last one.
    makeServer(true);
    list = ask("LIST");
    EXPECT_EQ(list.substr(list.rfind('\n') + 1), "Tamsel USB Share Client is running as a service");
    EXPECT_EQ(ask("IS SERVICE"), "TRUE");
}

TEST_F(CommandSet, InjectedPayloadsArePostedForAnyIdOfTheirOwnClass)
{
    struct Refusal {
        const char* xml;
        const char* reply;
    };
    // The checks run from the outside in: XML that loads and has a root element, a known class, a
    // known event id, and last that the id carries this class. Id 58 is EVT_ID_USE_DEVICE, so a
    // StringPayload for it is refused. The load error has no blank after "ERROR:", unlike the
    // others.
    const Refusal refusals[] = {
        {"", "ERROR:XML load failed"},
        {"<QualifiedAddressPayload eventId=\"58\"", "ERROR:XML load failed"},
        {"<!-- only a comment -->", "ERROR:XML load failed"},
        {"<Nothing eventId=\"58\"/>", "ERROR: EVT payload class \"Nothing\" is unknown"},
        {"<StringPayload eventId=\"0\" string=\"x\"/>", "ERROR: EVT event id 0 is unknown"},
        {"<StringPayload eventId=\"9\" string=\"x\"/>", "ERROR: EVT event id 9 is unknown"},
        {"<StringPayload eventId=\"999\" string=\"x\"/>", "ERROR: EVT event id 999 is unknown"},
        {"<StringPayload eventId=\"58\" string=\"x\"/>",
         "ERROR: EVT event id 58 carries QualifiedAddressPayload, not StringPayload"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.xml);
        EXPECT_EQ(ask(std::string("EVT,") + r.xml), r.reply);
    }
    // Without a comma there is no XML at all, which is answered like an empty one.
    EXPECT_EQ(ask("EVT"), "ERROR:XML load failed");
    EXPECT_TRUE(recorder.seen.empty());

    // An XML declaration and a comment before the root element are passed over; the class is taken
    // from the first element.
    EXPECT_EQ(ask("EVT,<?xml version=\"1.0\"?><!-- from the window -->"
                  "<QualifiedAddressPayload eventId=\"58\" address=\"114\" connectionId=\"2\"/>"),
              "OK");
    auto use = only<QualifiedAddressPayload>(EVT_ID_USE_DEVICE);
    EXPECT_EQ(use.address, 114u);
    EXPECT_EQ(use.connectionId, 2);

    SetDeviceNicknamePayload nickname;
    nickname.address = 5;
    nickname.connectionId = 1;
    // Holds an ampersand, which XML must escape, and a comma, at which the command must not cut
    // the text.
    nickname.nickname = "Tom & Jerry, the printer";
    std::string xml = nickname.serialize(EVT_ID_SET_DEVICE_NICKNAME_REQUEST).utf8_string();
    // Proves that the escaped form is what gets sent, so the comparison below really tests the way
    // back.
    EXPECT_NE(xml.find("&amp;"), std::string::npos);
    EXPECT_EQ(ask("EVT," + xml), "OK");
    EXPECT_EQ(only<SetDeviceNicknamePayload>(EVT_ID_SET_DEVICE_NICKNAME_REQUEST).nickname, "Tom & Jerry, the printer");

    // Ids outside the service GUI's list: one with a payload of its class,
    // and one without a payload, posted bare.
    EXPECT_EQ(ask("EVT,<QualifiedAddressPayload eventId=\"98\" address=\"7\" connectionId=\"3\"/>"), "OK");
    EXPECT_EQ(only<QualifiedAddressPayload>(EVT_ID_QUALIFIED_ADDRESS_NOTICE).address, 7u);
    // Id 10 takes no payload, so the string given with it is accepted and dropped.
    EXPECT_EQ(ask("EVT,<StringPayload eventId=\"10\" string=\"ignored\"/>"), "OK");
    // A bare event has nothing for only() to read, so its arrival is checked by id.
    ASSERT_TRUE(recorder.waitFor(EVT_ID_DISABLE_AUTO_FIND, 1));
    // The ignored-devices dialog's list request and unignore.
    for (int id : {EVT_ID_LIST_IGNORED_DEVICES, EVT_ID_UNIGNORE_DEVICE}) {
        SCOPED_TRACE(eventIdName(id));
        AddressConnIdStringPayload entry;
        entry.connectionId = kHubConnection;
        entry.string = "4660/22136/SN-77";
        EXPECT_EQ(ask("EVT," + entry.serialize(id).utf8_string()), "OK");
        auto posted = only<AddressConnIdStringPayload>(id);
        EXPECT_EQ(posted.connectionId, kHubConnection);
        EXPECT_EQ(posted.string, "4660/22136/SN-77");
    }
}

TEST_F(CommandSet, APeerThatMayNotChangeTheServiceIsRefusedAndItsPasswordNotLogged)
{
    // Refusals belong to the service form, so the server is rebuilt as one before the requests are
    // sent.
    makeServer(true);
    addServers();
    ts::LogCapture log;
    const char* secret = "s3cret-pass";
    AddressConnIdStringPayload password;
    password.address = 7;
    password.connectionId = kHubConnection;
    password.string = secret;
    // Writes, exits, an injected event and a custom event. The last is refused for its value:
    // "port=on" from the same peer is admitted further down.
    const std::string refused[] = {
        "CONFIG_WRITE_STRING,/T/Text,v",
        "CONFIG_WRITE_BOOL,/T/Flag,1",
        "CONFIG_WRITE_INT,/T/Count,3,1",
        "EVT," + password.serialize(EVT_ID_SEND_DEVICE_PASSWORD).utf8_string(),
        "EXIT",
        "DELETE_CONFIG_ON_EXIT",
        "CUSTOM EVENT,hub.example.7,onClientAfterBind=/bin/touch /tmp/x",
    };
    for (const std::string& request : refused)
        EXPECT_EQ(ask(request, false), "ERROR: Access denied") << request;
    // An error reply alone would not show that the request had no effect, so the queue, the delete
    // flag and the stored text are looked at too.
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_FALSE(engine.deleteConfigOnExit);
    EXPECT_EQ(engine.configReadString("/T/Text", "none"), "none");
    // Each refusal names the sender's uid and the command.
    EXPECT_TRUE(log.contains("IPC request \"EVT\" of uid 4321 refused"));
    EXPECT_TRUE(log.contains("IPC request \"CUSTOM EVENT\" of uid 4321 refused"));
    // Goes through every captured record and not just the refusals, since the password could slip
    // out in any line that quotes the request.
    for (const auto& record : log.records())
        EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
    // A burst of the same refusal logs once; after another one it logs again.
    log.clear();
    // Refusals are compared by command, not by full text. The first write logs, the second is
    // silent despite its other key, EXIT logs, and the write after it logs again: two lines for
    // the write and one for EXIT.
    for (const char* request : {"CONFIG_WRITE_INT,/X,1", "CONFIG_WRITE_INT,/Y,2", "EXIT", "CONFIG_WRITE_INT,/X,3"})
        EXPECT_EQ(ask(request, false), "ERROR: Access denied") << request;
    EXPECT_EQ(log.count("IPC request \"CONFIG_WRITE_INT\" of uid 4321 refused"), 2u);
    EXPECT_EQ(log.count("IPC request \"EXIT\" of uid 4321 refused"), 1u);

    // What only reads stays open to every admitted peer.
    EXPECT_EQ(ask("CONFIG_READ_STRING,/T/Text,none", false), "none");
    EXPECT_EQ(ask("IS SERVICE", false), "TRUE");
    // The answer follows the right of the asking peer, not the account that the server runs under.
    EXPECT_EQ(ask("IS ADMINISTRATOR", false), "FALSE");
    EXPECT_EQ(ask("IS ADMINISTRATOR", true), "TRUE");
    EXPECT_EQ(ask("CUSTOM EVENT,hub.example.7,port=on", false), "OK");
    EXPECT_EQ(only<AddressConnIdStringPayload>(EVT_ID_CUSTOM_DEVICE_EVENT).string, "port=on");
    // The same peer is not refused by the tray shape, which admits its own
    // user only.
    makeServer(false);
    // The same write as in the refused list, from a peer with the same missing right, now goes
    // through.
    EXPECT_EQ(ask("CONFIG_WRITE_STRING,/T/Text,v", false), "OK");
    EXPECT_EQ(ask("IS ADMINISTRATOR", false), "TRUE");
}

} // namespace
