// The service GUI's polling: what each client-state reply posts against the
// previous one, the polling thread's failures handed to the main thread,
// and the exit path with its relaunch.

#include "tests/servicegui/ServiceGUITestSupport.h"

#include "contract/ThreadEvents.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/MessageBoxEvent.h"

#include <tinyxml2.h>

#include <atomic>
#include <deque>
#include <mutex>

using namespace service_gui_test;

namespace {

struct Server {
    uint16_t id;
    int32_t state;
    std::vector<std::pair<uint32_t, uint8_t>> devices; // address, state
    uint16_t deviceConnectionId = 0;                   // 0: the server's own id
};

// A client-state document as the service writes it.
std::string stateDocument(const std::vector<Server>& servers, bool extraSections = false)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("state");
    document.InsertEndChild(root);
    for (const Server& s : servers) {
        tinyxml2::XMLElement* server = document.NewElement("server");
        root->InsertEndChild(server);
        ConnectionEvent c;
        c.connectionId = s.id;
        c.state = s.state;
        c.serverName = "hub" + std::to_string(s.id);
        tinyxml2::XMLElement* connection = c.writeConnectionXml(document);
        connection->SetAttribute("ip", "127.0.0.1");
        server->InsertEndChild(connection);
        for (const auto& entry : s.devices) {
            DeviceEvent d;
            d.connectionId = s.deviceConnectionId ? s.deviceConnectionId : s.id;
            d.address = entry.first;
            d.state = entry.second;
            d.product = "Widget";
            tinyxml2::XMLElement* device = d.writeDeviceXml(document);
            device->SetAttribute("autoUse", false);
            server->InsertEndChild(device);
        }
        if (extraSections)
            server->InsertEndChild(document.NewElement("note"));
    }
    if (extraSections)
        root->InsertEndChild(document.NewElement("settings"));
    tinyxml2::XMLPrinter printer(nullptr, false);
    document.Print(&printer);
    return printer.CStr();
}

struct PollStep {
    const char* name;
    std::string reply;
    std::vector<std::string> events;
};

} // namespace

TEST(ServiceGUIPolling, EachReplyPostsWhatChangedSinceThePreviousOne)
{
    const std::string first = stateDocument({{1, 2, {{1, 1}, {2, 1}}}, {2, 2, {{7, 1}}}});
    const std::vector<PollStep> steps = {
        {"first reply: every element, in document order", first, {"C1:2", "D1-1:1", "D1-2:1", "C2:2", "D2-7:1"}},
        {"identical reply", first, {}},
        {"a device changed", stateDocument({{1, 2, {{1, 3}, {2, 1}}}, {2, 2, {{7, 1}}}}), {"D1-1:3"}},
        {"elements only moved", stateDocument({{2, 2, {{7, 1}}}, {1, 2, {{2, 1}, {1, 3}}}}, true), {}},
        {"a device under another connection id: new first, then the removal",
         stateDocument({{1, 2, {{1, 3}, {2, 1}}}, {2, 2, {{7, 1}}, 3}}),
         {"D3-7:1", "D2-7:0"}},
        {"a server vanished: its connection and its devices, in the previous order",
         stateDocument({{2, 2, {{7, 1}}, 3}}),
         {"C1:8", "D1-1:0", "D1-2:0"}},
        {"a reply that does not parse", "<state><server>", {"LOST Parsing polling xml failed (<state><server>)"}},
        {"after it, the next reply counts as the first", stateDocument({{2, 2, {{7, 1}}, 3}}), {"C2:2", "D3-7:1"}},
        {"an empty reply does not parse either", "", {"LOST Parsing polling xml failed ()"}},
    };
    EventRecorder recorder;
    RecordingServiceGUI gui;
    for (const PollStep& step : steps) {
        gui.parsePollingXml(wxString::FromUTF8(step.reply.c_str()));
        EXPECT_EQ(recorder.take(), step.events) << step.name;
    }
}

// The events carry the new element's values; a removal carries the
// previous element's, with the state the tree removes by.
TEST(ServiceGUIPolling, EventsCarryTheElementsValues)
{
    EventRecorder recorder;
    RecordingServiceGUI gui;
    gui.parsePollingXml(stateDocument({{4, 2, {{9, 3}}}}));
    gui.parsePollingXml(stateDocument({}));
    recorder.take();
    ASSERT_EQ(recorder.devices.size(), 2u);
    EXPECT_EQ(recorder.devices[0].product, "Widget");
    EXPECT_EQ(recorder.devices[0].state, 3);
    EXPECT_EQ(recorder.devices[1].product, "Widget");
    EXPECT_EQ(recorder.devices[1].address, 9u);
    EXPECT_EQ(recorder.devices[1].state, 0);
}

namespace {
// The state requests of a polling service GUI, answered from a list; the
// last answer repeats. An empty answer stands for a failed exchange. Other
// requests (the start's configuration reads) are answered "FALSE".
class ScriptedSender {
public:
    explicit ScriptedSender(std::vector<std::string> replies) : replies(std::move(replies)) { }
    bool operator()(const wxString& request, wxString& reply, wxString& error)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (request != "GET CLIENT STATE") {
            reply = "FALSE";
            return true;
        }
        requests.push_back(request.utf8_string());
        const std::string& next = replies[std::min(used++, replies.size() - 1)];
        if (next.empty()) {
            error = "ERROR: gone";
            return false;
        }
        reply = wxString::FromUTF8(next.c_str());
        return true;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }

private:
    std::mutex mutex;
    std::vector<std::string> replies;
    std::vector<std::string> requests;
    size_t used = 0;
};
} // namespace

// The polling thread shows nothing itself: its failure reaches the main
// thread as a notice, shown there, then the exit, which finds the thread
// ended; the thread polls no more after it.
TEST(ServiceGUIPolling, AFailedPollEndsTheSessionFromTheMainThread)
{
    auto sender = std::make_shared<ScriptedSender>(
        std::vector<std::string>{stateDocument({{1, 2, {{1, 1}}}}), stateDocument({{1, 2, {{1, 1}}}}), ""});
    EventRecorder recorder;
    RecordingServiceGUI gui;
    gui.sender = [sender](const wxString& q, wxString& r, wxString& e) { return (*sender)(q, r, e); };
    gui.pollInterval = std::chrono::milliseconds(20);
    ASSERT_TRUE(gui.startGUI());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return gui.ended == 1; }));
    EXPECT_EQ(gui.notices, std::vector<std::string>{"Polling service failed (ERROR: gone)"});
    EXPECT_EQ(gui.styles, std::vector<int32_t>{ServiceGUIApplication::kErrorStyle});
    EXPECT_FALSE(gui.polling());
    EXPECT_TRUE(gui.relaunches.empty());
    EXPECT_EQ(gui.controller, nullptr);
    std::vector<std::string> seen = recorder.take();
    EXPECT_EQ(seen, (std::vector<std::string>{"C1:2", "D1-1:1"}));
    EXPECT_EQ(sender->count(), 3u) << "no poll after the failed one";
    size_t made = sender->count();
    // The polling thread has been joined (polling() is false): once what it
    // posted has been delivered, nothing is left that could poll.
    ASSERT_TRUE(testing_support::pumpPosted());
    EXPECT_EQ(sender->count(), made);
}

TEST(ServiceGUIPolling, ExitRelaunchesAsTheWindowAsked)
{
    struct Case {
        bool uninstall;
        bool restart;
        std::vector<std::string> relaunches;
    };
    for (const Case& c :
         std::vector<Case>{{true, true, {"-u"}}, {false, true, {"-w"}}, {true, false, {"-u"}}, {false, false, {}}}) {
        RecordingServiceGUI gui;
        gui.sender = [](const wxString&, wxString& r, wxString&) {
            r = "<state/>";
            return true;
        };
        ASSERT_TRUE(gui.startGUI());
        gui.uninstallServiceAfterExit = c.uninstall;
        gui.restartServiceAfterExit = c.restart;
        postEvent<EVT_ID_APP_EXIT_REQUEST>(appObject(), AppExitRequestPayload());
        ASSERT_TRUE(testing_support::pumpUntil([&] { return gui.ended == 1; }));
        EXPECT_EQ(gui.relaunches, c.relaunches) << c.uninstall << c.restart;
        EXPECT_FALSE(gui.polling());
    }
}

// The window's install/uninstall item in the service GUI removes the service:
// the relaunch with "-u" once the session has ended.
TEST(ServiceGUIPolling, InstallServiceRequestRelaunchesToRemoveTheService)
{
    RecordingServiceGUI gui;
    gui.sender = [](const wxString&, wxString& r, wxString&) {
        r = "<state/>";
        return true;
    };
    ASSERT_TRUE(gui.startGUI());
    postEvent<EVT_ID_INSTALL_SERVICE_REQUEST>(appObject());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return gui.ended == 1; }));
    EXPECT_TRUE(gui.uninstallServiceAfterExit);
    EXPECT_EQ(gui.relaunches, std::vector<std::string>{"-u"});
}
