#pragma once
// How a server or a device looks in the tree, worked out from its event
// alone: the text, the image and the bold state. Pure functions, so that
// the tables of looks are checked without a display.

#include <wx/string.h>

class ConnectionEvent;
class DeviceEvent;

namespace tree_looks {

// Positions in the tree's image list, in the order the list is built.
enum Image : int {
    ImageServerClosed = 0,
    ImageServerConnecting = 1,
    ImageServerConnected = 2,
    ImageServerSecure = 3,
    ImageDeviceOther = 4,
    ImageVideo = 5,
    ImageAppleHandheld = 6,
    ImageMassStorage = 7,
    ImagePrinter = 8,
    ImageBluetooth = 9,
    ImageKeyboard = 10,
    ImageMouse = 11,
    ImageCommunications = 12,
    ImageAudio = 13,
    ImageRoot = 14,
    ImageSmartCard = 15,
    ImageCount = 16
};

// The embedded icon file of each image, by position.
extern const char* const kImageFiles[ImageCount];

struct ServerLook {
    wxString text;
    int image = ImageServerClosed;
    // Neither connecting nor connected: the item goes.
    bool remove = false;
};

struct DeviceLook {
    wxString label;
    bool bold = false;
};

bool inUse(const DeviceEvent& device);
// In use, and the bound connection is this client's own on that server.
bool inUseByThisClient(const DeviceEvent& device);

// The address of the client that has the device: IPv4 when it is not 0,
// else IPv6; empty when the conversion fails.
wxString boundAddressText(const DeviceEvent& device);
ServerLook serverLook(const ConnectionEvent& connection);
// The status after the device's name: empty, or who has it in use.
wxString deviceStatus(const DeviceEvent& device);
DeviceLook deviceLook(const DeviceEvent& device);
int deviceIconIndex(const DeviceEvent& device);

} // namespace tree_looks
