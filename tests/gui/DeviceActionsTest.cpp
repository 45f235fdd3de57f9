// What the main window asks of the engine for the selected devices, read
// back from the events it posts: use and stop by the direction of the
// focused device, disconnecting another user in administrator mode, the
// properties, and the device password with its version rule.
#include "gui/DeviceActions.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "tests/gui/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <vector>

using namespace testing_support;
using namespace tree_test;

namespace {

// Types into the password dialog and ends it.
class AnswerPassword : public wxExpectModalBase<wxDialog, AnswerPassword> {
public:
    // A user of "*" leaves the name field as the dialog filled it; other text replaces it. The
    // button is the id that the modal call returns.
    AnswerPassword(const wxString& user, const wxString& secret, bool remember, int button)
        : user(user), secret(secret), remember(remember), button(button)
    { }

protected:
    int OnInvoked(wxDialog* dialog) const override
    {
        // Only the row's visibility is noted. The name is typed even into a hidden row, so the
        // tests can tell whether it is sent from what is posted, apart from whether it is shown.
        shownUserRow = XRCCTRL(*dialog, "usernameTextCtrl", wxTextCtrl)->IsShown();
        if (!user.IsSameAs("*"))
            XRCCTRL(*dialog, "usernameTextCtrl", wxTextCtrl)->SetValue(user);
        XRCCTRL(*dialog, "passwordTextCtrl", wxTextCtrl)->SetValue(secret);
        XRCCTRL(*dialog, "saveCheckBox", wxCheckBox)->SetValue(remember);
        return button;
    }

public:
    // Static because the expectation is a temporary that is gone when the test looks, and because
    // the const OnInvoked could not write an ordinary member. It keeps the value from the latest
    // dialog.
    static bool shownUserRow;

private:
    wxString user;
    wxString secret;
    bool remember;
    int button;
};
bool AnswerPassword::shownUserRow = false;

// Adds to the main window fixture a known set of devices on connection 5, a way to select them
// with a chosen focus, and readers that turn the recorded events into plain lists. A test selects,
// clears the recorder, acts and then compares the lists.
class DeviceActionsTest : public MainWindow {
protected:
    // Stick (1) and Pen (3) free, Disk (2) used by this client, Cam (4) by another.
    void fourDevices()
    {
        start();
        serverWithTwoDevices();
        post(device(5, 3, "Pen"));
        // The false marks the use as another client's, and clientId is the user text that the
        // properties box shows.
        DeviceEvent cam = inUse(device(5, 4, "Cam", 14), false);
        cam.clientId = "bob (BOB-PC)";
        post(cam);
    }
    // The tree moves its focus to the item selected last.
    void select(std::initializer_list<uint32_t> addresses, uint32_t focus)
    {
        // The old selection would otherwise be added to. The focus address is skipped in the loop
        // and selected last: select({1, 2, 3}, 1) selects 2, 3 and then 1, which leaves the focus
        // on 1.
        tree()->UnselectAll();
        for (uint32_t a : addresses)
            if (a != focus)
                tree()->SelectItem(deviceItem(5, a), true);
        tree()->SelectItem(deviceItem(5, focus), true);
        ASSERT_EQ(tree()->GetFocusedItem(), deviceItem(5, focus));
    }
    // Pumps first, since requests are posted and not yet recorded when the action returns.
    // Addresses come back in the order of the events; one whose payload cannot be read is left
    // out, which shows as a missing address in the comparison.
    template <int Id>
    std::vector<uint32_t> addressesOf()
    {
        pumpPending();
        std::vector<uint32_t> out;
        for (const wxThreadEvent* e : recorder().withId(Id)) {
            QualifiedAddressPayload p;
            if (readEvent<Id>(*e, p))
                out.push_back(p.address);
        }
        return out;
    }
    // The password dialog runs inside this call, so a caller that expects one must wrap it in
    // wxTEST_DIALOG. The pump then delivers what the answer posted.
    void askPassword(uint32_t address, bool askUserName)
    {
        RequestDevicePasswordPayload request;
        request.address = address;
        request.connectionId = 5;
        request.askUserName = askUserName;
        controller->deviceActions().requestDevicePassword(request);
        pumpPending();
    }
    // Keeps both kinds of event in one list, in recorded order, because the test must see that
    // storing comes before sending. Two separate lists would lose that.
    std::vector<std::pair<int, wxString>> passwordEvents()
    {
        std::vector<std::pair<int, wxString>> out;
        for (const auto& e : recorder().events()) {
            const bool saved = e->GetId() == EVT_ID_PRESAVED_PASSWORD;
            if (!saved && e->GetId() != EVT_ID_SEND_DEVICE_PASSWORD)
                continue;
            AddressConnIdStringPayload p;
            EXPECT_TRUE(saved ? readEvent<EVT_ID_PRESAVED_PASSWORD>(*e, p)
                              : readEvent<EVT_ID_SEND_DEVICE_PASSWORD>(*e, p));
            EXPECT_EQ(p.connectionId, 5u);
            out.emplace_back(e->GetId(), p.string);
        }
        return out;
    }
};

TEST_F(DeviceActionsTest, TheFocusedDeviceGivesTheDirection)
{
    fourDevices();
    // The focus is on Stick, which is free, so the action is "use". Disk is selected too but
    // already in use by this client, and gets no request.
    select({1, 2, 3}, 1);
    recorder().clear();
    controller->deviceActions().toggleUseSelectedDevices();
    // In the order of the selection, which is the tree's: Pen before Stick.
    EXPECT_EQ(addressesOf<EVT_ID_USE_DEVICE>(), (std::vector<uint32_t>{3, 1}));
    EXPECT_TRUE(addressesOf<EVT_ID_STOP_USING_DEVICE>().empty());

    // Same selection, but the focus is on Disk, so the action turns to "stop" and the free devices
    // 1 and 3 are passed over.
    select({1, 2, 3}, 2);
    recorder().clear();
    controller->deviceActions().toggleUseSelectedDevices();
    EXPECT_TRUE(addressesOf<EVT_ID_USE_DEVICE>().empty());
    EXPECT_EQ(addressesOf<EVT_ID_STOP_USING_DEVICE>(), (std::vector<uint32_t>{2}));
}

TEST_F(DeviceActionsTest, AnotherUsersDeviceIsDisconnectedOnlyInAdministratorMode)
{
    // Set before fourDevices, which starts the window.
    adminMode = true;
    fourDevices();
    select({4, 2}, 4);
    recorder().clear();
    // One question is expected for the two devices. After Yes, Cam goes out as a request to stop
    // another user's use, while this client's own Disk gets the plain stop event.
    wxTEST_DIALOG(controller->deviceActions().toggleUseSelectedDevices(),
                  wxExpectModal<wxMessageDialog>(wxID_YES).Describe("disconnect bob"));
    EXPECT_EQ(addressesOf<EVT_ID_STOP_USING_DEVICE_REQUEST>(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(addressesOf<EVT_ID_STOP_USING_DEVICE>(), (std::vector<uint32_t>{2}));
    recorder().clear();
    // The answer No must hold back the request for Cam.
    wxTEST_DIALOG(controller->deviceActions().toggleUseSelectedDevices(), wxExpectModal<wxMessageDialog>(wxID_NO));
    EXPECT_TRUE(addressesOf<EVT_ID_STOP_USING_DEVICE_REQUEST>().empty());
}

TEST_F(DeviceActionsTest, WithoutAdministratorModeEachDevicesPropertiesComeOnce)
{
    fourDevices();
    DeviceEvent other = inUse(device(5, 6, "Scanner"), false);
    // With the client's details hidden, the box has to end in "In use elsewhere" instead of a user
    // and an address.
    other.hideClientInfo = true;
    post(other);
    select({4, 6}, 4);
    recorder().clear();
    // The window shows each message as a box of its own.
    const auto toggle = [&] {
        controller->deviceActions().toggleUseSelectedDevices();
        EXPECT_TRUE(recorder().waitFor(EVT_ID_MESSAGE_BOX, 2));
        pumpPending();
    };
    wxTEST_DIALOG(toggle(), wxExpectModal<wxMessageDialog>(wxID_OK), wxExpectModal<wxMessageDialog>(wxID_OK));
    const auto boxes = recorder().withId(EVT_ID_MESSAGE_BOX);
    ASSERT_EQ(boxes.size(), 2u);
    MessageBoxEvent cam;
    ASSERT_TRUE(readEvent<EVT_ID_MESSAGE_BOX>(*boxes[0], cam));
    EXPECT_EQ(cam.text,
              "VENDOR: Vendor\nPRODUCT: Cam\nVENDOR ID: 0x0000\nPRODUCT ID: 0x0000\nADDRESS: 4\n\n"
              "Being used by:\n\nUSER: bob (BOB-PC)\nIP: ::\n");
    EXPECT_EQ(cam.style, wxOK | wxCENTRE | wxICON_INFORMATION);
    MessageBoxEvent scanner;
    ASSERT_TRUE(readEvent<EVT_ID_MESSAGE_BOX>(*boxes[1], scanner));
    EXPECT_TRUE(scanner.text.EndsWith("ADDRESS: 6\n\nIn use elsewhere")) << scanner.text;
    EXPECT_TRUE(addressesOf<EVT_ID_STOP_USING_DEVICE_REQUEST>().empty());
}

TEST_F(DeviceActionsTest, PasswordCarriesTheUserNameFrom419AndIsStoredBeforeItIsSent)
{
    start();
    post(connection(5, ConnectionEvent::StateConnected, "Hub A"));
    struct Case {
        uint8_t revision;
        bool askUserName;
        bool remember;
        int button;
        std::vector<std::pair<int, wxString>> posted;
        bool userRow;
    };
    // Revisions 8 and 9 lie on the two sides of the rule. At 9 the name is joined to the password
    // with one backslash, even when askUserName is false and the row is hidden; at 8 neither the
    // row nor the name appears, though asked for. Cancel posts nothing, even with the box ticked.
    const Case cases[] = {
        {9,
         true,
         true,
         wxID_OK,
         {{EVT_ID_PRESAVED_PASSWORD, "ann\\pw"}, {EVT_ID_SEND_DEVICE_PASSWORD, "ann\\pw"}},
         true},
        {8, true, false, wxID_OK, {{EVT_ID_SEND_DEVICE_PASSWORD, "pw"}}, false},
        {9, false, false, wxID_OK, {{EVT_ID_SEND_DEVICE_PASSWORD, "ann\\pw"}}, false},
        {9, true, true, wxID_CANCEL, {}, true},
    };
    for (const Case& c : cases) {
        ConnectionEvent server = connection(5, ConnectionEvent::StateConnected, "Hub A");
        server.serverRevision = c.revision;
        // A second event for the same connection only changes the revision that the next request
        // meets. The recorder is cleared afterwards, so just the dialog's events are compared.
        post(server);
        recorder().clear();
        wxTEST_DIALOG(askPassword(7, c.askUserName), AnswerPassword("ann", "pw", c.remember, c.button));
        EXPECT_EQ(passwordEvents(), c.posted) << int(c.revision) << c.askUserName << c.button;
        EXPECT_EQ(AnswerPassword::shownUserRow, c.userRow) << int(c.revision) << c.askUserName;
    }
    // No server item for the connection: nobody is asked.
    RequestDevicePasswordPayload stray;
    // Only connection 5 has an item in the tree, so connection 9 finds none. The call stands
    // outside wxTEST_DIALOG because no dialog may open.
    stray.connectionId = 9;
    recorder().clear();
    controller->deviceActions().requestDevicePassword(stray);
    EXPECT_TRUE(passwordEvents().empty());
}

} // namespace
