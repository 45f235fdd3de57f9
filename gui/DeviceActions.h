#pragma once
// What the main window does to the devices selected in its tree. Nothing
// here changes the tree: every request leaves as a thread event to the
// application object, and the tree follows the server's next announcement.

#include "contract/ThreadEvents.h"
#include "payloads/ToggleAutoUsePayload.h"

#include <wx/string.h>

#include <vector>

class RequestDevicePasswordPayload;
class ServerDeviceTree;
class DeviceTreeItemData;
class wxWindow;

class DeviceActions {
public:
    // The tree and the frame are the controller's; in administrator mode
    // another client may be disconnected from a device.
    DeviceActions(ServerDeviceTree& tree, wxWindow* parent, bool adminMode);

    // Uses the free devices of the selection, or stops the used ones: the
    // direction comes from the focused item when it is a device, else from
    // the first selected device, so a mixed selection never goes both ways.
    void toggleUseSelectedDevices();
    // One message per selected device: ids, serial, address and who uses it.
    void showDeviceProperties();
    // A server wants a password before it binds the device: asks, then
    // stores the answer first when it is to be remembered, and sends it.
    void requestDevicePassword(const RequestDevicePasswordPayload& request);
    // One automatic-use toggle per selected device, of the scope the id
    // names: the device, its port, or the device on its port.
    template <int ToggleId>
    void toggleAutoUseSelectedDevices()
    {
        for (const ToggleAutoUsePayload& toggle : autoUseToggles())
            postEvent<ToggleId>(appObject(), toggle);
    }
    // Asks each selected device's new nickname; by address alone when so set.
    void renameSelectedDevices(bool qualifyByAddress);
    // Has the server ignore each selected free device, after a question.
    void ignoreSelectedDevices();
    // A custom event text for each selected device; the last one is offered again.
    void customEventForSelectedDevices();

private:
    std::vector<ToggleAutoUsePayload> autoUseToggles() const;
    const DeviceTreeItemData* directionDevice() const;
    // Asks whether to disconnect the other user; true on Yes.
    bool confirmDisconnect(const DeviceTreeItemData& device) const;

    void ignoreDevice(const DeviceTreeItemData& device);

    ServerDeviceTree& tree;
    wxWindow* parent;
    const bool adminMode;
    wxString lastCustomEvent;
};
