// How servers and devices look in the main window's tree, from their
// events alone: no display needed.
#include "foundation/Language.h"
#include "gui/TreeItemLooks.h"
#include "tests/gui/TreeEventBuilders.h"

#include <gtest/gtest.h>

using namespace tree_looks;
using namespace tree_test;

namespace {
// The expected texts are English, so the language is fixed before each test instead of being left
// to whatever was set earlier.
class TreeLooks : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("EN-US"); }
};
} // namespace

// The rows pin an order of precedence. A known word in the product name wins first, in either
// case: "my IPOD" has two configurations and a keyboard's class and protocol, yet gets the Apple
// picture. Next, a configuration count other than 1 gives the general picture, as for "Disk" with
// 2 or 0 although its class is 8. The interface class decides only after that.
TEST_F(TreeLooks, DeviceIconByProductThenConfigurationsThenClass)
{
    struct Case {
        const char* product;
        uint8_t configurations;
        uint8_t interfaceClass;
        // Matters here for class 3 alone, where 1 is a keyboard, 2 a mouse and 0 falls back to the
        // general picture.
        uint8_t protocol;
        int image;
    };
    const Case cases[] = {
        {"Apple iPad", 1, 8, 0, ImageAppleHandheld},
        {"my IPOD", 2, 3, 1, ImageAppleHandheld},
        {"iPhone", 1, 14, 0, ImageAppleHandheld},
        {"USB Bluetooth dongle", 1, 8, 0, ImageBluetooth},
        {"Disk", 2, 8, 0, ImageDeviceOther},
        {"Disk", 0, 8, 0, ImageDeviceOther},
        {"Keyboard", 1, 3, 1, ImageKeyboard},
        {"Mouse", 1, 3, 2, ImageMouse},
        {"Joystick", 1, 3, 0, ImageDeviceOther},
        {"Headset", 1, 1, 0, ImageAudio},
        {"Modem", 1, 2, 0, ImageCommunications},
        {"Printer", 1, 7, 0, ImagePrinter},
        {"Stick", 1, 8, 0, ImageMassStorage},
        {"Reader", 1, 11, 0, ImageSmartCard},
        {"Camera", 1, 14, 0, ImageVideo},
        {"Hub", 1, 9, 0, ImageDeviceOther},
        {"Vendor specific", 1, 255, 0, ImageDeviceOther},
        {"Nothing", 1, 0, 0, ImageDeviceOther},
    };
    for (const Case& c : cases) {
        DeviceEvent event = device(1, 1, c.product, c.interfaceClass, c.protocol);
        event.numConfigurations = c.configurations;
        // The class is cast because a uint8_t would be streamed as a character, not as a number.
        EXPECT_EQ(deviceIconIndex(event), c.image) << c.product << " class " << int(c.interfaceClass);
    }
}

// Connecting wins over connected when both bits are set. Removal follows the state and not the
// error flag: a connected server with an error gets the closed picture but stays listed, while
// closed, 0 and -2 are to be removed.
TEST_F(TreeLooks, ServerTextAndImageByState)
{
    struct Case {
        int32_t state;
        const char* name;
        bool secure;
        bool error;
        const char* text;
        int image;
        bool remove;
    };
    const Case cases[] = {
        {ConnectionEvent::StateConnecting, "Hub", false, false, "Connecting to USB hub...", ImageServerConnecting,
         false},
        {ConnectionEvent::StateConnecting | ConnectionEvent::StateConnected, "Hub", true, false,
         "Connecting to USB hub...", ImageServerConnecting, false},
        {ConnectionEvent::StateConnected, "Hub", false, false, "Hub", ImageServerConnected, false},
        {ConnectionEvent::StateConnected | ConnectionEvent::StateLoggedIn, "Hub", true, false, "Hub", ImageServerSecure,
         false},
        // Listed under its serial when it has no name.
        {ConnectionEvent::StateConnected, "", false, false, "SERIAL-7", ImageServerConnected, false},
        {ConnectionEvent::StateConnected, "Hub", true, true, "Hub", ImageServerClosed, false},
        {ConnectionEvent::StateClosed, "Hub", false, false, "Hub", ImageServerClosed, true},
        {0, "Hub", false, false, "Hub", ImageServerClosed, true},
        {-2, "", false, true, "SERIAL-7", ImageServerClosed, true},
    };
    for (const Case& c : cases) {
        ConnectionEvent event = connection(7, c.state, c.name, c.secure);
        event.error = c.error;
        const ServerLook look = serverLook(event);
        EXPECT_EQ(look.text, c.text) << c.state;
        EXPECT_EQ(look.image, c.image) << c.state;
        EXPECT_EQ(look.remove, c.remove) << c.state;
    }
}

// The label is the name, one blank and then the status, so a free device's label ends in that
// blank.
TEST_F(TreeLooks, DeviceLabelAndStatusByUser)
{
    struct Case {
        const char* what;
        DeviceEvent event;
        const char* label;
        bool bold;
    };
    DeviceEvent named = device(1, 3, "Stick");
    // A nickname takes the place of the product name.
    named.nickname = "Backup disk";
    DeviceEvent byAlice = inUse(device(1, 3, "Stick"), false);
    byAlice.clientId = "alice (ALICE-PC)";
    byAlice.boundClientHostname = "alice-pc";
    DeviceEvent byIp = inUse(device(1, 3, "Stick"), false);
    byIp.clientId = "bob";
    byIp.boundConnectionIp = {192, 168, 1, 20};
    DeviceEvent byIp6 = inUse(device(1, 3, "Stick"), false);
    // The " (" stands at the very start here. Cutting there would leave no user, so the whole id
    // is kept, and its own leading blank gives the two blanks in the expected label.
    byIp6.clientId = " (starts with it)";
    byIp6.boundConnectionIp6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Copied from a device with both a user and a host name, so the row proves that they are held
    // back and not merely absent.
    DeviceEvent hidden = byAlice;
    hidden.hideClientInfo = true;
    const Case cases[] = {
        {"free", device(1, 3, "Stick"), "Stick ", false},
        {"nickname", named, "Backup disk ", false},
        {"mine", inUse(device(1, 3, "Stick"), true), "Stick (In use by you)", true},
        {"user cut before ' ('", byAlice, "Stick (In use by alice at alice-pc)", false},
        {"IPv4 without a host name", byIp, "Stick (In use by bob at 192.168.1.20)", false},
        {"IPv6 when IPv4 is 0", byIp6, "Stick (In use by  (starts with it) at fe80::1)", false},
        {"withheld", hidden, "Stick (In use elsewhere)", false},
    };
    for (const Case& c : cases) {
        const DeviceLook look = deviceLook(c.event);
        EXPECT_EQ(look.label, c.label) << c.what;
        EXPECT_EQ(look.bold, c.bold) << c.what;
    }
}
