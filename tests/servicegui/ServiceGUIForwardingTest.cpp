// The service GUI's forwarders, against the recording peer: each id the
// window posts reaches the service as its request, and the one answered
// request posts its answer, or an error notice where the answer is no list.

#include "tests/servicegui/ServiceGUITestSupport.h"

#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/HostPortPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ReversePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleAutoUsePayload.h"
#include "pipe/ForwardedEventIds.h"

#include <functional>

using namespace service_gui_test;

namespace {

std::string escaped(const wxString& text)
{
    std::string out;
    for (char c : text.utf8_string())
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

struct Forwarded {
    int id;
    // Posts the event and gives the request the peer must record.
    std::function<std::string(int id)> post;
};

template <class Payload>
std::function<std::string(int)> posting(std::function<void(Payload&)> fill)
{
    return [fill](int id) {
        Payload payload;
        fill(payload);
        postThreadEventPayload(appObject(), id, payload);
        return "EVT," + escaped(payload.serialize(id));
    };
}

std::function<std::string(int)> plain(const char* command)
{
    return [command](int id) {
        postThreadEvent(appObject(), id);
        return std::string(command);
    };
}

const auto device = posting<QualifiedAddressPayload>([](QualifiedAddressPayload& p) {
    p.address = 5;
    p.connectionId = 2;
});
const auto deviceText = posting<AddressConnIdStringPayload>([](AddressConnIdStringPayload& p) {
    p.address = 5;
    p.connectionId = 2;
    p.string = "secret, with comma";
});
const auto plainText = posting<StringPayload>([](StringPayload& p) { p.string = "farlink:1234"; });
const auto toggle = posting<ToggleAutoUsePayload>([](ToggleAutoUsePayload& p) {
    p.serverSerial = "SN1";
    p.idVendor = 0x1234;
    p.address = 5;
});
const auto hostPort = posting<HostPortPayload>([](HostPortPayload& p) {
    p.host = "hub.example";
    p.port = 17625;
});
const auto reverse = posting<ReversePayload>([](ReversePayload& p) {
    p.serverSerial = "SN1";
    p.clientHost = "10.0.0.9";
    p.clientPort = 4000;
});

const std::vector<Forwarded> kForwarded = {
    {EVT_ID_TEXT_COMMAND, plainText},
    {EVT_ID_STOP_USING_DEVICE, device},
    {EVT_ID_STOP_USING_DEVICE_REQUEST, device},
    {EVT_ID_USE_DEVICE, device},
    {EVT_ID_PRESAVED_PASSWORD, deviceText},
    {EVT_ID_IGNORE_DEVICE, posting<IgnoreDevicePayload>([](IgnoreDevicePayload& p) {
         p.idVendor = 1;
         p.deviceSerial = "S";
     })},
    {EVT_ID_CUSTOM_DEVICE_EVENT, deviceText},
    {EVT_ID_SET_DEVICE_NICKNAME_REQUEST, posting<SetDeviceNicknamePayload>([](SetDeviceNicknamePayload& p) {
         p.address = 5;
         p.nickname = "printer";
     })},
    {EVT_ID_SET_AUTO_FIND, plain("AUTOFIND")},
    {EVT_ID_TOGGLE_AUTO_USE_ALL, plain("AUTO USE ALL")},
    {EVT_ID_TOGGLE_AUTO_USE_HUB, toggle},
    {EVT_ID_TOGGLE_AUTO_USE_PORT, toggle},
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE, toggle},
    {EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT, toggle},
    {EVT_ID_RENAME_SERVER_REQUEST, posting<RenameServerPayload>([](RenameServerPayload&) {})},
    {EVT_ID_SEND_DEVICE_PASSWORD, deviceText},
    {EVT_ID_LIST_IGNORED_DEVICES, deviceText},
    {EVT_ID_UNIGNORE_DEVICE, deviceText},
    {EVT_ID_SET_REVERSE_LOOKUP, plain("REVERSE")},
    {EVT_ID_SET_SSL_REVERSE_LOOKUP, plain("SSLREVERSE")},
    {EVT_ID_MANUAL_HUB_ADD, hostPort},
    {EVT_ID_MANUAL_HUB_REMOVE, hostPort},
    {EVT_ID_FARLINK_HUB_ADD, plainText},
    {EVT_ID_FARLINK_HUB_REMOVE, plainText},
    {EVT_ID_ADD_REVERSE_CLIENT, reverse},
    {EVT_ID_REMOVE_REVERSE_CLIENT, reverse},
};

class AnswerRecorder {
public:
    std::vector<std::string> seen;

private:
    void listed(wxThreadEvent& event, const ListReverseClientsAckPayload& ack)
    {
        event.Skip();
        seen.push_back("LIST " + ack.serverSerial.utf8_string() + ":" + ack.list.utf8_string());
    }
    void shown(wxThreadEvent& event, const MessageBoxEvent& box)
    {
        event.Skip();
        seen.push_back("BOX " + std::to_string(box.style) + " " + box.text.utf8_string());
    }

    EventBindings bindings{this,
                           {onEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(&AnswerRecorder::listed),
                            onEvent<EVT_ID_MESSAGE_BOX>(&AnswerRecorder::shown)}};
};

// The session as startGUI leaves it, with the requests of its start (the
// language and the two qualify flags) and of its polling left out.
class ForwardingSession {
public:
    explicit ForwardingSession(const std::vector<std::string>& script) : peer(script)
    {
        gui.pollInterval = std::chrono::hours(1);
    }
    bool start()
    {
        if (!peer.ready || !gui.startGUI())
            return false;
        peer.clearRecord();
        return true;
    }
    // What the peer recorded once the posted events have been handled: a
    // forwarder sends on this thread and waits for the reply, which the peer
    // gives after it has recorded the request.
    std::vector<std::string> requestsHandled()
    {
        EXPECT_TRUE(testing_support::pumpPosted());
        return peer.requests();
    }
    RecorderPeer peer;
    RecordingServiceGUI gui;
};

} // namespace

TEST(ServiceGUIForwarding, EveryForwardedIdReachesTheServiceAsItsRequest)
{
    ForwardingSession session({});
    ASSERT_TRUE(session.start());
    for (const Forwarded& f : kForwarded) {
        session.peer.clearRecord();
        std::string expected = f.post(f.id);
        EXPECT_EQ(session.requestsHandled(), std::vector<std::string>{expected}) << eventIdName(f.id);
        // The service takes an injected event only for the ids it expects.
        if (expected.rfind("EVT,", 0) == 0) {
            EXPECT_TRUE(isEvtForwardedId(f.id)) << eventIdName(f.id);
        }
    }
    // The id travels in the element, nowhere else.
    session.peer.clearRecord();
    device(EVT_ID_USE_DEVICE);
    ASSERT_EQ(session.requestsHandled().size(), 1u);
    EXPECT_EQ(session.peer.requests()[0].rfind("EVT,<QualifiedAddressPayload eventId=\"58\"", 0), 0u)
        << session.peer.requests()[0];
}

// Ids without a forwarder are dropped; the debug-mode shortcut does nothing.
TEST(ServiceGUIForwarding, IdsOutsideTheTableSendNothing)
{
    ForwardingSession session({});
    ASSERT_TRUE(session.start());
    postEvent<EVT_ID_DEBUG_MODE_REQUEST>(appObject());
    postEvent<EVT_ID_SHOW_MANAGE_IGNORES>(appObject(), AddressConnIdStringPayload());
    EXPECT_TRUE(session.requestsHandled().empty());
}

TEST(ServiceGUIForwarding, ReverseClientListComesBackOrBecomesAnErrorNotice)
{
    struct Case {
        std::string reply;
        std::vector<std::string> seen;
    };
    const std::string failedBox = "BOX " + std::to_string(MessageBoxEvent::StyleError) + " ";
    const std::vector<Case> cases = {
        {"10.0.0.9:4000,10.0.0.10:4001", {"LIST SN1:10.0.0.9:4000,10.0.0.10:4001"}},
        {"", {"LIST SN1:"}},
        {"FAILED", {failedBox + "Listing the reverse clients of SN1 failed (FAILED)"}},
        {"ERROR: Unknown server", {failedBox + "Listing the reverse clients of SN1 failed (ERROR: Unknown server)"}},
        {"<NOREPLY>", {}},
    };
    for (const Case& c : cases) {
        ForwardingSession session({"LIST REVERSE,SN1\t" + c.reply});
        ASSERT_TRUE(session.start());
        AnswerRecorder answers;
        StringPayload serial;
        serial.string = "SN1";
        postEvent<EVT_ID_LIST_REVERSE_CLIENTS>(appObject(), serial);
        // The answer, or the notice, is posted once the reply is in.
        EXPECT_EQ(session.requestsHandled(), std::vector<std::string>{"LIST REVERSE,SN1"}) << c.reply;
        EXPECT_EQ(answers.seen, c.seen) << c.reply;
    }
}

// A user who is not one of the service's administrators: the service
// refuses every event. A device's use, release (another client's too),
// password and custom event go again as the plain commands every user may send; anything else, and a
// plain command refused too, is one notice that an administrator is needed,
// and nothing is sent after it.
TEST(ServiceGUIForwarding, AnEventTheServiceRefusesGoesAsItsPlainCommandOrIsTold)
{
    ForwardingSession session({"EVT,\tERROR: Access denied", "AUTOFIND\tERROR: Access denied",
                               "IS ADMINISTRATOR\tFALSE", "CONFIG_READ_STRING,/Service/PipeAdminGroup\tusb-admins"});
    ASSERT_TRUE(session.start());
    const std::string notice = "Only an administrator of the Tamsel USB Share Client service may change it: root, the "
                               "service's own user or a member of the group \"usb-admins\".\n\nYou can still use and "
                               "stop devices; nothing has been changed.";
    // Connection 2, address 5, as one number.
    const std::string number = std::to_string((uint64_t{2} << 32) + 5);
    struct Case {
        int id;
        std::function<std::string(int)> post;
        std::string plainCommand; // empty: the notice
    };
    const Case cases[] = {
        {EVT_ID_USE_DEVICE, device, "USE," + number},
        {EVT_ID_STOP_USING_DEVICE, device, "STOP USING," + number},
        {EVT_ID_SEND_DEVICE_PASSWORD, deviceText, "USE," + number + ",secret, with comma"},
        {EVT_ID_CUSTOM_DEVICE_EVENT, deviceText, "CUSTOM EVENT," + number + ",secret, with comma"},
        {EVT_ID_STOP_USING_DEVICE_REQUEST, device, "STOP USING," + number},
        {EVT_ID_MANUAL_HUB_ADD, hostPort, ""},
        {EVT_ID_TOGGLE_AUTO_USE_PORT, toggle, ""},
        {EVT_ID_SET_AUTO_FIND, plain("AUTOFIND"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(eventIdName(c.id));
        session.peer.clearRecord();
        session.gui.notices.clear();
        std::vector<std::string> expected = {c.post(c.id)};
        if (!c.plainCommand.empty())
            expected.push_back(c.plainCommand);
        else
            expected.push_back("CONFIG_READ_STRING,/Service/PipeAdminGroup,zrclient-admin");
        // The plain command goes on the queue's thread: it is waited for.
        EXPECT_TRUE(testing_support::pumpUntil([&] { return session.requestsHandled() == expected; }))
            << ::testing::PrintToString(session.peer.requests());
        EXPECT_EQ(session.gui.notices,
                  c.plainCommand.empty() ? std::vector<std::string>{notice} : std::vector<std::string>{});
    }

    // A plain command refused too (a hook entry among the texts): the notice
    // comes through the window, from the queue's thread.
    AnswerRecorder boxes;
    session.peer.script({"EVT,\tERROR: Access denied", "CUSTOM EVENT\tERROR: Access denied",
                         "CONFIG_READ_STRING,/Service/PipeAdminGroup\tusb-admins"});
    session.peer.clearRecord();
    session.gui.notices.clear();
    const std::string hookEvent = deviceText(EVT_ID_CUSTOM_DEVICE_EVENT);
    const std::vector<std::string> hookRequests = {hookEvent, "CUSTOM EVENT," + number + ",secret, with comma",
                                                   "CONFIG_READ_STRING,/Service/PipeAdminGroup,zrclient-admin"};
    EXPECT_TRUE(testing_support::pumpUntil([&] { return session.requestsHandled() == hookRequests; }))
        << ::testing::PrintToString(session.peer.requests());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !boxes.seen.empty(); }));
    EXPECT_EQ(boxes.seen,
              std::vector<std::string>{"BOX " + std::to_string(ServiceGUIApplication::kWarningStyle) + " " + notice});
    EXPECT_TRUE(session.gui.notices.empty());
    session.peer.script({"IS ADMINISTRATOR\tFALSE", "CONFIG_READ_STRING,/Service/PipeAdminGroup\tusb-admins"});

    // Removing the service is asked about first, and nothing is relaunched.
    session.peer.clearRecord();
    session.gui.notices.clear();
    postEvent<EVT_ID_INSTALL_SERVICE_REQUEST>(appObject());
    EXPECT_EQ(
        session.requestsHandled(),
        (std::vector<std::string>{"IS ADMINISTRATOR", "CONFIG_READ_STRING,/Service/PipeAdminGroup,zrclient-admin"}));
    EXPECT_EQ(session.gui.notices, std::vector<std::string>{notice});
    EXPECT_FALSE(session.gui.uninstallServiceAfterExit);
    EXPECT_EQ(session.gui.ended, 0);
    EXPECT_TRUE(session.gui.relaunches.empty());
}

// The question itself: only a plain "FALSE" refuses; a service too old to
// know it, or one that does not answer, decides on its own.
TEST(ServiceGUIForwarding, OnlyAServiceThatSaysFalseRefusesAChange)
{
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"IS ADMINISTRATOR\tTRUE"}, true},
        {{"IS ADMINISTRATOR\tFALSE"}, false},
        {{"IS ADMINISTRATOR\tERROR: Unknown IPC request \"IS ADMINISTRATOR\""}, true},
        {{"IS ADMINISTRATOR\t<NOREPLY>"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first[0]);
        ForwardingSession session(c.first);
        ASSERT_TRUE(session.start());
        EXPECT_EQ(session.gui.confirmAdministrator(), c.second);
        EXPECT_EQ(session.gui.notices.size(), c.second ? 0u : 1u);
    }
}
