// The main window's hot keys end to end on the test display: registered from
// the stored list when the window is made, a real key press (xdotool) posts
// the use of the stored device on the connection of the tree's server with
// the stored serial, a save of the dialog registers again, and shutdown lets
// every combination go.
#include "gui/hotkeys/X11HotKeyRegistrar.h"
#include "payloads/QualifiedAddressPayload.h"
#include "platform/x11/X11HotKeyGrabs.h"
#include "tests/gui/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tree_test;

TEST_F(MainWindow, HotKeyPressUsesTheStoredDeviceOnItsServersConnection)
{
    // Ctrl+3 uses device 5 of server "SERIAL-17", which the tree shows
    // under connection 17; Ctrl+4 belongs to a server the tree lacks.
    app.values = {{"/General/HotKeys", "U,serial-17,5,2,51,S,ABSENT,8,2,52"}};
    start();
    ASSERT_EQ(controller->hotKeys().registered().size(), 2u);
    post(connection(17, ConnectionEvent::StateConnected, "Hub"));

    platform::X11HotKeyGrabs otherClient;
    ASSERT_TRUE(otherClient.open());
    EXPECT_FALSE(otherClient.grab(2, '3')) << "held by the main window";

    ASSERT_EQ(std::system("xdotool key ctrl+4 ctrl+3"), 0);
    ASSERT_TRUE(recorder().waitFor(EVT_ID_USE_DEVICE));
    QualifiedAddressPayload use;
    ASSERT_TRUE(readEvent<EVT_ID_USE_DEVICE>(*recorder().last(EVT_ID_USE_DEVICE), use));
    EXPECT_EQ(use.address, 5u);
    EXPECT_EQ(use.connectionId, 17);
    EXPECT_EQ(recorder().count(EVT_ID_STOP_USING_DEVICE), 0u) << "its server is not in the tree";

    // A save of the dialog (event 100) registers the new list in place of the old.
    app.values["/General/HotKeys"] = "S,SERIAL-17,5,2,55";
    postEvent<EVT_ID_HOTKEYS_CHANGED>(appObject());
    deliver(EVT_ID_HOTKEYS_CHANGED);
    ASSERT_EQ(controller->hotKeys().registered().size(), 1u);
    EXPECT_TRUE(otherClient.grab(2, '3')) << "the old combination was let go";
    otherClient.ungrab(2, '3');

    controller->shutdown();
    controller.reset();
    EXPECT_TRUE(otherClient.grab(2, '7')) << "after shutdown no combination stays held";
    otherClient.ungrab(2, '7');
}
