/*
 * Turns connection and device events into what a tree item shows, holding no state between calls.
 * serverLook picks the text, image and removal from the connection's state; deviceLook joins the
 * name with deviceStatus, and its bold flag rests on the same inUseByThisClient test as the
 * status, so the two agree. A device's image comes separately from deviceIconIndex, which tries
 * the product name first and the interface class after it. The image numbers are positions in
 * kImageFiles.
 */
#include "gui/TreeItemLooks.h"

#include "foundation/Language.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

#include <arpa/inet.h>

#include <iterator>

namespace tree_looks {

// The order must match the Image enum, since the number picks the file: position 6 is
// ImageAppleHandheld and iphone.png.
const char* const kImageFiles[ImageCount] = {
    "bullet_red.png", "bullet_orange.png", "bullet_green.png", "lock_yellow.png", "star.png",     "webcam.png",
    "iphone.png",     "mass_storage.png",  "printer.png",      "bluetooth.png",   "keyboard.png", "mouse.png",
    "connect.png",    "audio.png",         "monitor_link.png", "smartcard.png",
};

namespace {
// The image of a device by the class of its first interface; classes not
// listed get the star.
struct ClassImage {
    uint8_t interfaceClass;
    int image;
};
// Class 3 has no row because deviceIconIndex sends it to hidImage, where the protocol decides.
constexpr ClassImage kClassImages[] = {
    {1, ImageAudio},       {2, ImageCommunications}, {7, ImagePrinter},
    {8, ImageMassStorage}, {11, ImageSmartCard},     {14, ImageVideo},
};
constexpr uint8_t kHidClass = 3;
constexpr uint8_t kKeyboardProtocol = 1;
constexpr uint8_t kMouseProtocol = 2;

int hidImage(uint8_t protocol)
{
    if (protocol == kMouseProtocol)
        return ImageMouse;
    if (protocol == kKeyboardProtocol)
        return ImageKeyboard;
    return ImageDeviceOther;
}

wxString serverName(const ConnectionEvent& connection)
{
    return connection.serverName.empty() ? connection.serverSerial : connection.serverName;
}

// The user's name out of a client id such as "alice (ALICE-PC)".
wxString userOf(const wxString& clientId)
{
    // Find gives 5 for "alice (ALICE-PC)", so "alice" is kept. A result of 0, or of -1 for not
    // found, leaves the id whole, so the cut cannot turn a non-empty id into an empty name.
    const int cut = clientId.Find(" (");
    if (cut > 0)
        return clientId.Left(static_cast<size_t>(cut));
    return clientId;
}

wxString addressText(int family, const void* bytes)
{
    char text[64] = {};
    if (!::inet_ntop(family, bytes, text, sizeof text))
        return wxString();
    return wxString::FromUTF8(text);
}

wxString hostOf(const DeviceEvent& device)
{
    if (!device.boundClientHostname.empty())
        return device.boundClientHostname;
    return boundAddressText(device);
}
} // namespace

wxString boundAddressText(const DeviceEvent& device)
{
    const auto& ip = device.boundConnectionIp;
    if (ip[0] != 0 || ip[1] != 0 || ip[2] != 0 || ip[3] != 0)
        return addressText(AF_INET, ip.data());
    return addressText(AF_INET6, device.boundConnectionIp6.data());
}

bool inUse(const DeviceEvent& device)
{
    return (device.state & DeviceEvent::StateInUse) != 0;
}

bool inUseByThisClient(const DeviceEvent& device)
{
    // Equal connection ids count only while the device is in use.
    return inUse(device) && device.connectionUUID == device.boundConnectionUUID;
}

ServerLook serverLook(const ConnectionEvent& connection)
{
    ServerLook look;
    // A negative state (-2, a connection that failed before it connected)
    // is neither connecting nor connected, whatever its bits say.
    const int32_t state = connection.state < 0 ? 0 : connection.state;
    // Connecting is tested first, so it wins over isConnected if both hold.
    if (state & ConnectionEvent::StateConnecting) {
        look.text = translate("CONNECTING_HUB");
        look.image = ImageServerConnecting;
    } else if (ConnectionEvent::isConnected(state)) {
        look.text = serverName(connection);
        look.image = connection.secure ? ImageServerSecure : ImageServerConnected;
    } else {
        look.text = serverName(connection);
        look.remove = true;
    }
    // Comes last so that an error replaces the image chosen above; the text and the remove flag
    // stay as they were.
    if (connection.error)
        look.image = ImageServerClosed;
    return look;
}

wxString deviceStatus(const DeviceEvent& device)
{
    if (!inUse(device))
        return wxString();
    if (inUseByThisClient(device))
        return translate("IN_USE_BY_YOU");
    if (device.hideClientInfo)
        return translate("IN_USE_ELSEWHERE");
    return wxString::Format(translate("IN_USE_BY_AT"), userOf(device.clientId), hostOf(device));
}

DeviceLook deviceLook(const DeviceEvent& device)
{
    DeviceLook look;
    const wxString& name = device.nickname.empty() ? device.product : device.nickname;
    look.label = wxString::Format("%s %s", name, deviceStatus(device));
    look.bold = inUseByThisClient(device);
    return look;
}

int deviceIconIndex(const DeviceEvent& device)
{
    // The product is searched, not the nickname, so renaming a device keeps its icon; upper case
    // makes the match ignore case.
    const wxString product = device.product.Upper();
    if (product.Contains("IPHONE") || product.Contains("IPOD") || product.Contains("IPAD"))
        return ImageAppleHandheld;
    if (product.Contains("BLUETOOTH"))
        return ImageBluetooth;
    // A printer (class 7) with two configurations gets the star here, before its class is looked
    // at.
    if (device.numConfigurations != 1)
        return ImageDeviceOther;
    if (device.firstInterfaceClass == kHidClass)
        return hidImage(device.firstInterfaceProtocol);
    for (const ClassImage& row : kClassImages)
        if (row.interfaceClass == device.firstInterfaceClass)
            return row.image;
    return ImageDeviceOther;
}

} // namespace tree_looks
