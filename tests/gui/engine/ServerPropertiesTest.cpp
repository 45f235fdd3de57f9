// The server properties dialog: the texts of its fields, what it asks of the
// engine from its links and buttons, the refresh on a new server name, its
// end when its own connection closes, and its counter of the time connected.

#include "contract/ThreadEvents.h"
#include "gui/dialogs/ServerPropertiesController.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "tests/support/engine/EngineHub.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/DialogDriver.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <ctime>

using namespace testing_support;
using Server = ServerPropertiesController::Server;

namespace {

// Ties the pieces together: the item carries this id, and the fixture stores the peer address and
// TLS text under it. Tests use the id plus one for a connection that is not the dialog's own.
constexpr uint16_t kPropertiesConnection = 7;

// The baseline item: a connected, secure server of version 4.2.1 with remote admin, for which the
// dialog offers its links and the configure button. Tests change single fields to see what
// disappears. The connect time lies 41 seconds back, so the counter starts at about "41 sec" and
// not at zero.
ConnectionEvent tlsServer()
{
    ConnectionEvent e;
    e.serverSerial = "SER-TLS-01";
    e.serverName = "Lab hub";
    e.host = "hub.lab.example";
    e.port = 17626;
    e.interfaceName = "eth0";
    e.serverMajor = 4;
    e.serverMinor = 2;
    e.serverRevision = 1;
    e.secure = true;
    e.remoteAdmin = true;
    e.connectionId = kPropertiesConnection;
    e.state = ConnectionEvent::StateConnected;
    e.connectedTime = static_cast<int32_t>(std::time(nullptr)) - 41;
    return e;
}

// Returns a marker when the control is missing or is not a text field, so a check for an empty
// text cannot pass on a control that does not exist.
wxString textOf(wxDialog& dialog, const char* name)
{
    auto* text = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(XRCID(name)));
    return text ? text->GetValue() : wxString("<missing>");
}

// A missing control counts as not shown. IsShown looks at the control's own flag, not at whether
// its parents are visible.
bool shown(wxDialog& dialog, const char* name)
{
    wxWindow* w = dialog.FindWindow(XRCID(name));
    return w && w->IsShown();
}

// The application and the recorder live here so that they outlast the dialog, and results can
// still be read after run returns. Each test makes its own, so no recorded events carry over.
struct Fixture {
    InMemoryApplication app;
    EventRecorder recorder;

    Fixture()
    {
        // The address field takes the peer's address and TLS text from the application by
        // connection id; the item itself holds only the host name.
        app.connectionIps[kPropertiesConnection] = "192.168.1.20";
        app.sslPeerInfo[kPropertiesConnection] = "TLS 1.2, CN=hub.lab.example";
    }

    // Runs the dialog for the item; the steps see it open.
    bool run(const ConnectionEvent& item, const DialogDriver::Steps& steps)
    {
        // Same order as needed by any driven dialog: the driver first, as the controller's
        // constructor does not return until the dialog has ended.
        DialogDriver driver(steps);
        ServerPropertiesController controller(&app, nullptr, item);
        return driver.ran();
    }
};

} // namespace

TEST(ServerPropertiesTexts, AddressStateVersionAndIgnoredDevicesRow)
{
    Server s;
    s.host = "192.168.1.20";
    s.port = 17625;
    struct Case {
        const char* host;
        bool secure;
        bool viaFarlink;
        const char* expected;
    } cases[] = {
        {"192.168.1.20", false, false, "192.168.1.20:17625"},
        {"server.local", false, false, "server.local:17625 (192.168.1.20:17625)"},
        {"server.local", true, false, "server.local:17625 (192.168.1.20:17625) (TLS info)"},
        {"192.168.1.20", true, false, "192.168.1.20:17625 (TLS info)"},
        // An IPv6 literal in brackets, as every host and port is written.
        {"::1", false, false, "[::1]:17625 (192.168.1.20:17625)"},
        {"server.local", false, true, "via Farlink"},
        {"server.local", true, true, "via Farlink (TLS info)"},
    };
    for (const Case& c : cases) {
        s.host = c.host;
        s.secure = c.secure;
        s.farlinkAvailable = c.viaFarlink;
        s.transportId.fill(1);
        // The Farlink cases set the flag and also make the two ids equal, all ones. The direct
        // cases clear the flag and fill this id with twos, so it differs from the transport id.
        s.farlinkId.fill(c.viaFarlink ? 1 : 2);
        EXPECT_EQ(ServerPropertiesController::addressText(s, "192.168.1.20", "TLS info"), c.expected) << c.host;
    }
    // No peer text known: the parentheses stay, empty.
    s = Server();
    // Starts from a reset server, so nothing set by the last case above, such as its Farlink flag,
    // leaks into this check.
    s.host = "server.local";
    s.port = 17625;
    EXPECT_EQ(ServerPropertiesController::addressText(s, "", ""), "server.local:17625 (:17625)");

    // The error suffix is independent of the state name, as the two cases for 3 show. Values other
    // than 1, 3 and 4 fall through to "Logged in", which 2 and 8 stand for here.
    struct StateCase {
        int32_t state;
        bool error;
        const char* expected;
    } states[] = {{4, true, "Connecting (error)"},
                  {1, false, "Connected"},
                  // 3 is a connected server whose login answer was handled:
                  // the state every logged-in server reports, so it reads as
                  // connected, not as the "Logged in" of any other value.
                  {3, false, "Connected"},
                  {3, true, "Connected (error)"},
                  {2, false, "Logged in"},
                  {8, false, "Logged in"}};
    for (const StateCase& c : states) {
        s.state = c.state;
        s.error = c.error;
        EXPECT_EQ(ServerPropertiesController::stateText(s), c.expected) << c.state;
    }

    s.serverMajor = 3;
    s.serverMinor = 8;
    s.serverRevision = 7;
    // The version numbers are already set, but the connect time is still zero after the reset
    // above, and that alone keeps the text empty.
    EXPECT_EQ(ServerPropertiesController::versionText(s), "") << "no connect time, no version";
    s.connectedTime = 100;
    EXPECT_EQ(ServerPropertiesController::versionText(s), "3.8.7");
    // The row is offered from 3.9 on: 3.8.7 is refused and 3.9.0 accepted.
    EXPECT_FALSE(ServerPropertiesController::offersIgnoredDevices(s));
    s.serverMinor = 9;
    s.serverRevision = 0;
    EXPECT_TRUE(ServerPropertiesController::offersIgnoredDevices(s));
    s.serverMajor = 4;
    // Minor 0 is below 9, yet 4.0 must be accepted: the major number has to be compared first, and
    // the minor matters only within major 3.
    s.serverMinor = 0;
    EXPECT_TRUE(ServerPropertiesController::offersIgnoredDevices(s));
}

// The counter is the clock minus the connect time at every tick: never a
// negative number (shown unsigned it was a huge one), nothing while the
// connect time is not known.
TEST(ServerPropertiesTexts, ConnectedForIsComputedFromTheConnectTime)
{
    EXPECT_EQ(ServerPropertiesController::connectedForText(1000, 1041), "41 sec");
    EXPECT_EQ(ServerPropertiesController::connectedForText(1000, 1000), "0 sec");
    // A connect time ahead of the clock, as after the clock is set back, is held at zero instead
    // of giving -1000.
    EXPECT_EQ(ServerPropertiesController::connectedForText(2000, 1000), "0 sec");
    // Zero and negative connect times both mean not known, which gives an empty text and not "0
    // sec".
    EXPECT_EQ(ServerPropertiesController::connectedForText(0, 1000), "");
    EXPECT_EQ(ServerPropertiesController::connectedForText(-1, 1000), "");
}

TEST(ServerPropertiesDialog, ShowsATlsServerAndCountsTheTimeConnected)
{
    Fixture f;
    ConnectionEvent item = tlsServer();
    // Declared outside the steps so that it can be checked after the dialog has gone.
    wxString firstCount;
    ASSERT_TRUE(f.run(item, [&](wxDialog& dialog) {
        EXPECT_EQ(textOf(dialog, "nameTextCtrl"), "Lab hub");
        EXPECT_EQ(textOf(dialog, "versionTextCtrl"), "4.2.1");
        EXPECT_EQ(textOf(dialog, "stateTextCtrl"), "Connected");
        // All three parts appear: the host differs from the peer address the fixture stored, and
        // the server is secure.
        EXPECT_EQ(textOf(dialog, "addressTextCtrl"),
                  "hub.lab.example:17626 (192.168.1.20:17626) (TLS 1.2, CN=hub.lab.example)");
        EXPECT_EQ(textOf(dialog, "connectionIdTextCtrl"), "7");
        EXPECT_EQ(textOf(dialog, "serverNetworkInterfaceTextCtrl"), "eth0");
        EXPECT_EQ(textOf(dialog, "serialNumberTextCtrl"), "SER-TLS-01");
        EXPECT_TRUE(shown(dialog, "configureButton"));
        EXPECT_TRUE(shown(dialog, "latencyLink"));
        EXPECT_TRUE(shown(dialog, "manageIgnoresLink"));
        EXPECT_FALSE(shown(dialog, "farlinkTextCtrl"));
        EXPECT_FALSE(shown(dialog, "farlinkStatusLink"));
        firstCount = textOf(dialog, "connectedForTextCtrl");
        // Taken before the wait, this is the lower bound for the count shown after the next tick.
        // The upper bound is computed after reading the field, so a slow run widens the range
        // instead of failing the test.
        const long before = std::time(nullptr) - item.connectedTime;
        // One tick later the count follows the clock.
        EXPECT_TRUE(pumpUntil([&] { return textOf(dialog, "connectedForTextCtrl") != firstCount; }));
        long shownSeconds = 0;
        // Parses the number in front of the first space, so "42 sec" gives 42. ToLong returns
        // false if the field holds anything else there.
        EXPECT_TRUE(textOf(dialog, "connectedForTextCtrl").BeforeFirst(' ').ToLong(&shownSeconds));
        EXPECT_GE(shownSeconds, before);
        EXPECT_LE(shownSeconds, std::time(nullptr) - item.connectedTime);
        EXPECT_FALSE(saveScreenshot("server-properties-tls", &dialog).empty());
        clickButton(dialog, "closeButton");
    }));
    EXPECT_TRUE(firstCount.EndsWith(" sec")) << firstCount;
}

TEST(ServerPropertiesDialog, WhatAnOlderOrConnectingServerHides)
{
    Fixture f;
    ConnectionEvent item = tlsServer();
    item.state = ConnectionEvent::StateConnecting;
    item.error = true;
    item.remoteAdmin = false;
    item.serverMajor = 3;
    item.serverMinor = 8;
    // Clearing the connect time empties the version and the counter, although the item still
    // carries version numbers.
    item.connectedTime = 0;
    ASSERT_TRUE(f.run(item, [&](wxDialog& dialog) {
        EXPECT_EQ(textOf(dialog, "stateTextCtrl"), "Connecting (error)");
        EXPECT_EQ(textOf(dialog, "versionTextCtrl"), "");
        // The item still has its serial number; the field stays empty for this connecting server
        // all the same.
        EXPECT_EQ(textOf(dialog, "serialNumberTextCtrl"), "");
        EXPECT_EQ(textOf(dialog, "connectedForTextCtrl"), "");
        EXPECT_FALSE(shown(dialog, "renameServerLink"));
        EXPECT_FALSE(shown(dialog, "latencyLink"));
        EXPECT_FALSE(shown(dialog, "configureButton"));
        EXPECT_FALSE(shown(dialog, "manageIgnoresLink"));
        EXPECT_FALSE(shown(dialog, "ignoredDevicesLabel"));
        clickButton(dialog, "closeButton");
    }));
}

TEST(ServerPropertiesDialog, RenameSendsOnlyAChangedName)
{
    Fixture f;
    ASSERT_TRUE(f.run(tlsServer(), [&](wxDialog& dialog) {
        // Neither confirming the unchanged name nor cancelling may send a request. Both run before
        // the real rename, so the count of zero below covers the two together.
        wxTEST_DIALOG(clickLink(dialog, "renameServerLink"), ExpectTextEntry("Lab hub", wxID_OK));
        wxTEST_DIALOG(clickLink(dialog, "renameServerLink"), ExpectTextEntry("Lab hub", wxID_CANCEL));
        // Requests travel as queued events, so the queue is emptied before the zero count is
        // trusted.
        pumpPending();
        EXPECT_EQ(f.recorder.count(EVT_ID_RENAME_SERVER_REQUEST), 0u);
        wxTEST_DIALOG(clickLink(dialog, "renameServerLink"), ExpectTextEntry("Bench hub"));
        EXPECT_TRUE(f.recorder.waitFor(EVT_ID_RENAME_SERVER_REQUEST));
        EXPECT_TRUE(dialog.IsModal()) << "the dialog stays open";
        clickButton(dialog, "closeButton");
    }));
    // Exactly one request over the whole dialog, counted again after it closed. The check is fatal
    // because the next line dereferences the event.
    ASSERT_EQ(f.recorder.count(EVT_ID_RENAME_SERVER_REQUEST), 1u);
    const auto rename = f.recorder.last(EVT_ID_RENAME_SERVER_REQUEST)->GetPayload<RenameServerPayload>();
    EXPECT_EQ(rename.serverSerial, "SER-TLS-01");
    EXPECT_EQ(rename.serverName, "Bench hub");
}

TEST(ServerPropertiesDialog, FollowsItsOwnConnectionOnly)
{
    Fixture f;
    ASSERT_TRUE(f.run(tlsServer(), [&](wxDialog& dialog) {
        // The events of the other connection are posted ahead of the dialog's own. Once the own
        // name shows, the earlier ones have had their turn, so no separate wait is needed to show
        // that they were ignored.
        ServerConfigChangedEvent other;
        other.connectionId = kPropertiesConnection + 1;
        other.serverName = "Not mine";
        postEvent<EVT_ID_SERVER_CONFIG_CHANGED>(appObject(), other);
        ConnectionEvent otherClosed = tlsServer();
        otherClosed.connectionId = kPropertiesConnection + 1;
        otherClosed.state = ConnectionEvent::StateClosed;
        postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), otherClosed);
        // Copied from the foreign event and given the dialog's id and a new name: the connection
        // id is what makes the dialog accept it.
        ServerConfigChangedEvent own = other;
        own.connectionId = kPropertiesConnection;
        own.serverName = "Renamed hub";
        postEvent<EVT_ID_SERVER_CONFIG_CHANGED>(appObject(), own);
        EXPECT_TRUE(pumpUntil([&] { return textOf(dialog, "nameTextCtrl") == "Renamed hub"; }));
        // The close of the other connection was queued before the rename just seen, and the dialog
        // is still running.
        EXPECT_TRUE(dialog.IsModal());
        ConnectionEvent closed = tlsServer();
        closed.state = ConnectionEvent::StateClosed;
        postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), closed);
        // The steps click no close button: the dialog has to end its modal loop by itself on this
        // event.
        EXPECT_TRUE(pumpUntil([&] { return !dialog.IsModal(); })) << "its connection closed: the dialog ends";
    }));
}

TEST(ServerPropertiesDialog, LinksAndConfigureAskTheMainWindowAndEnd)
{
    struct Case {
        const char* control;
        bool isLink;
        int posted;
    } cases[] = {
        {"latencyLink", true, EVT_ID_SHOW_STATISTICS},
        {"manageIgnoresLink", true, EVT_ID_SHOW_MANAGE_IGNORES},
        {"configureButton", false, EVT_ID_REQUEST_SERVER_ADMIN},
    };
    for (const Case& c : cases) {
        // A new fixture for each control, as every click ends its dialog and the recorder must not
        // hold the previous case's events.
        Fixture f;
        bool endedByClick = false;
        ASSERT_TRUE(f.run(tlsServer(), [&](wxDialog& dialog) {
            if (c.isLink)
                clickLink(dialog, c.control);
            else
                clickButton(dialog, c.control);
            // Read straight after the click, without pumping: the handler itself ends the modal
            // loop.
            endedByClick = !dialog.IsModal();
        }));
        EXPECT_TRUE(endedByClick) << c.control;
        // The request may still be queued when the dialog has ended, so it is waited for before
        // last() is used.
        ASSERT_TRUE(f.recorder.waitFor(c.posted)) << c.control;
        const wxThreadEvent* event = f.recorder.last(c.posted);
        // The connection id travels differently by event: inside the payload for the ignores
        // window, as the event's plain integer for the admin request. Reading it the wrong way
        // would not give the id.
        if (c.posted == EVT_ID_SHOW_MANAGE_IGNORES) {
            EXPECT_EQ(event->GetPayload<AddressConnIdStringPayload>().connectionId, kPropertiesConnection);
        }
        if (c.posted == EVT_ID_REQUEST_SERVER_ADMIN) {
            EXPECT_EQ(event->GetInt(), kPropertiesConnection);
        }
    }
}

TEST(ServerPropertiesDialog, ServiceGuiRefusesConfigureAndHidesLatency)
{
    Fixture f;
    // Set before the run, so the dialog finds the mark while it is being built and leaves out the
    // latency link.
    f.app.serviceGuiMark = true;
    ASSERT_TRUE(f.run(tlsServer(), [&](wxDialog& dialog) {
        EXPECT_FALSE(shown(dialog, "latencyLink"));
        // The button stays visible in this mode. Clicking it brings up a warning in place of the
        // admin request, and the dialog stays open, unlike after a normal configure click.
        clickButton(dialog, "configureButton");
        EXPECT_TRUE(f.recorder.waitFor(EVT_ID_MESSAGE_BOX));
        EXPECT_TRUE(dialog.IsModal());
        clickButton(dialog, "closeButton");
    }));
    // Counted after the dialog has closed, so a request sent at any point of the run would show up
    // here.
    EXPECT_EQ(f.recorder.count(EVT_ID_REQUEST_SERVER_ADMIN), 0u);
    const auto box = f.recorder.last(EVT_ID_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
    EXPECT_EQ(box.text, "Currently unavailable when running the client as a service");
    EXPECT_EQ(box.style, wxOK | wxICON_WARNING);
}

// Through the engine to a hub: the new name comes back as the server's
// configuration and shows at once; the hub going away ends the dialog.
TEST(ServerPropertiesDialog, RenameAndCloseThroughTheEngineAndAHub)
{
    EngineHub hub("SIM-PROPS", {}, {});
    ASSERT_TRUE(hub.connect());
    // The shared fixture is not used: the application comes from the engine, so names, addresses
    // and states are real ones. The driver is again set up before the controller.
    DialogDriver driver([&](wxDialog& dialog) {
        EXPECT_EQ(textOf(dialog, "serialNumberTextCtrl"), "SIM-PROPS");
        EXPECT_EQ(textOf(dialog, "stateTextCtrl"), "Connected") << "state " << hub.connection().state;
        EXPECT_TRUE(shown(dialog, "renameServerLink"));
        // No parentheses are expected: the host the engine connected to is the peer address
        // itself, and the connection is not secure.
        EXPECT_EQ(textOf(dialog, "addressTextCtrl"), wxString::Format("127.0.0.1:%u", hub.port()));
        wxTEST_DIALOG(clickLink(dialog, "renameServerLink"), ExpectTextEntry("Bench hub"));
        // The field changes only after the request has passed through the engine to the hub and
        // the new configuration has come back, hence the polling.
        EXPECT_TRUE(pumpUntil([&] { return textOf(dialog, "nameTextCtrl") == "Bench hub"; }));
        // Takes the place of a close click: the lost connection is what ends the dialog, and with
        // it the controller's constructor below.
        hub.dropClient();
        EXPECT_TRUE(pumpUntil([&] { return !dialog.IsModal(); })) << "the connection closed: the dialog ends";
    });
    ServerPropertiesController controller(&hub.application(), nullptr, hub.connection());
    EXPECT_TRUE(driver.ran());
}
