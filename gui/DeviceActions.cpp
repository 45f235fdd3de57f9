/*
 * Carries out the user's commands on the devices selected in the server tree. The commands change
 * no device themselves: they post events to the application object, one per device, after any
 * question the command needs. Where a modal question may come up, the loop runs over copies of the
 * selection, and the server is looked up again by connection id. Server versions decide which
 * questions can be asked.
 */
#include "gui/DeviceActions.h"

#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/MessageBoxRequest.h"
#include "gui/ServerDeviceTree.h"
#include "gui/TreeItemLooks.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/SaveablePasswordDialog.h"
#include "foundation/VersionCompare.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RequestDevicePasswordPayload.h"

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <vector>

namespace {
constexpr long kQuestionStyle = wxYES_NO | wxICON_QUESTION | wxCENTRE;
constexpr int32_t kPropertiesStyle = wxOK | wxCENTRE | wxICON_INFORMATION;
constexpr const char* kSerialIgnoreVersion = "3.6.7";

// Copies of the selection's device data: a modal question runs the event
// loop, in which the tree may replace the items' data.
std::vector<DeviceTreeItemData> selectedDeviceCopies(const ServerDeviceTree& tree)
{
    std::vector<DeviceTreeItemData> copies;
    for (const DeviceTreeItemData* device : tree.selectedDevices())
        copies.push_back(*device);
    return copies;
}

// The event names its device by address and connection id together; the id of the event is chosen
// at compile time.
template <int Id>
void postForDevice(const DeviceTreeItemData& device)
{
    QualifiedAddressPayload payload;
    payload.address = device.address;
    payload.connectionId = device.connectionId;
    postEvent<Id>(appObject(), payload);
}

// The order of the tests matters: this client's own use is reported before hideClientInfo is
// looked at, so hiding affects only what is said about other users. User and host lines appear
// only when known, the IP line in every case that gets that far.
wxString usageText(const DeviceTreeItemData& device)
{
    if (!device.inUse())
        return translate("NO_ONE_IS_USING_THIS_DEVICE");
    if (device.inUseByThisClient())
        return translate("YOU_ARE_USING_THIS_DEVICE");
    if (device.hideClientInfo)
        return translate("DEVICE_INUSE_ELSEWHERE");
    wxString text = "Being used by:\n\n";
    if (!device.clientId.empty())
        text += "USER: " + device.clientId + "\n";
    if (!device.boundClientHostname.empty())
        text += "HOST: " + device.boundClientHostname + "\n";
    text += wxString::Format("IP: %s\n", tree_looks::boundAddressText(device));
    return text;
}

wxString propertiesText(const DeviceTreeItemData& device)
{
    // The serial brings its own line break, so a device without one leaves no blank line. A vendor
    // id of 171 is shown as 0x00AB.
    const wxString serial = device.deviceSerial.empty() ? wxString() : "\nSERIAL: " + device.deviceSerial;
    return wxString::Format("VENDOR: %s\nPRODUCT: %s\nVENDOR ID: 0x%04X\nPRODUCT ID: 0x%04X%s\nADDRESS: %u\n\n%s",
                            device.vendor, device.product, static_cast<unsigned>(device.idVendor),
                            static_cast<unsigned>(device.idProduct), serial, device.address, usageText(device));
}
} // namespace

DeviceActions::DeviceActions(ServerDeviceTree& tree, wxWindow* parent, bool adminMode)
    : tree(tree), parent(parent), adminMode(adminMode)
{ }

// Picks the one device whose state decides what a mixed selection does: the focused one, which
// need not be selected, else the first selected, else null. The pointer belongs to the tree and
// should not be held across a modal dialog.
const DeviceTreeItemData* DeviceActions::directionDevice() const
{
    const wxTreeItemId focused = tree.control()->GetFocusedItem();
    if (const DeviceTreeItemData* device = tree.deviceData(focused))
        return device;
    const std::vector<const DeviceTreeItemData*> devices = tree.selectedDevices();
    return devices.empty() ? nullptr : devices.front();
}

bool DeviceActions::confirmDisconnect(const DeviceTreeItemData& device) const
{
    // The translated text must take two strings, the user first and the product second.
    const wxString text = wxString::Format(translate("KICK_DEVICE_USER_QUESTION"), device.clientId, device.product);
    wxMessageDialog question(parent, text, kProductDisplayName, kQuestionStyle);
    return question.ShowModal() == wxID_YES;
}

// Moves the whole selection one way, start or stop, instead of flipping each device. If the
// focused device is in use, a free one in the selection is skipped, one used by this client is
// stopped, and one used elsewhere leads to a question in admin mode or to the properties
// otherwise.
void DeviceActions::toggleUseSelectedDevices()
{
    const DeviceTreeItemData* direction = directionDevice();
    if (!direction)
        return;
    // Read before the first question, after which the pointer may no longer be valid.
    const bool stopping = direction->inUse();
    const std::vector<DeviceTreeItemData> devices = selectedDeviceCopies(tree);
    bool propertiesShown = false;
    for (const DeviceTreeItemData& device : devices) {
        if (device.inUse() != stopping)
            continue;
        if (!stopping)
            postForDevice<EVT_ID_USE_DEVICE>(device);
        else if (device.inUseByThisClient())
            postForDevice<EVT_ID_STOP_USING_DEVICE>(device);
        else if (adminMode) {
            // Declining spares only this device; the loop goes on with the next.
            if (confirmDisconnect(device))
                postForDevice<EVT_ID_STOP_USING_DEVICE_REQUEST>(device);
        } else if (!propertiesShown) {
            // The properties cover the whole selection: once is enough.
            showDeviceProperties();
            propertiesShown = true;
        }
    }
}

void DeviceActions::showDeviceProperties()
{
    for (const DeviceTreeItemData* device : tree.selectedDevices())
        postMessageBox(propertiesText(*device), kPropertiesStyle);
}

void DeviceActions::requestDevicePassword(const RequestDevicePasswordPayload& request)
{
    // The connection may have gone since the request was made; then nobody is asked and nothing is
    // sent.
    const ConnectionTreeItemData* server = tree.connectionData(tree.findConnectionItemById(request.connectionId));
    if (!server)
        return;
    // A copy of the version text, so the tree's item is not needed once the dialog is up.
    const wxString version = server->versionText();
    const SaveablePasswordDialog dialog(parent, translate("ENTER_PASSWORD"), version, request.askUserName);
    AddressConnIdStringPayload answer;
    answer.address = request.address;
    answer.connectionId = request.connectionId;
    answer.string = dialog.getPassword();
    // An empty password counts as no answer: it is neither saved nor sent.
    if (answer.string.empty())
        return;
    // Saving is an extra event with the same payload, posted ahead of the one that sends the
    // password.
    if (dialog.isSaveChecked())
        postEvent<EVT_ID_PRESAVED_PASSWORD>(appObject(), answer);
    postEvent<EVT_ID_SEND_DEVICE_PASSWORD>(appObject(), answer);
}

// Only collects the payloads and leaves posting to the caller; an empty selection gives an empty
// list. No dialog runs here, so the tree's own pointers will do.
std::vector<ToggleAutoUsePayload> DeviceActions::autoUseToggles() const
{
    std::vector<ToggleAutoUsePayload> toggles;
    for (const DeviceTreeItemData* d : tree.selectedDevices())
        toggles.emplace_back(d->serverSerial, d->serverName, d->serverInterfaceName, d->idProduct, d->idVendor,
                             d->address, d->connectionId, d->state);
    return toggles;
}

void DeviceActions::renameSelectedDevices(bool qualifyByAddress)
{
    for (const DeviceTreeItemData& device : selectedDeviceCopies(tree)) {
        wxTextEntryDialog prompt(parent, translate("PLEASE_ENTER_NICKNAME_FOR_DEVICE"), kProductDisplayName,
                                 device.nickname, wxOK | wxCANCEL);
        prompt.ShowModal();
        const wxString nickname = prompt.GetValue();
        // A cancelled prompt returns the text it started with, so this test covers Cancel as well
        // as an unchanged name. Emptying an existing nickname is a change and is posted.
        if (nickname == device.nickname)
            continue;
        // The refused name is not asked for again; the loop moves on to the next device.
        if (nickname.Contains(",")) {
            postMessageBox(translate("NICKNAME_COMMA_ERROR"), wxOK | wxICON_EXCLAMATION);
            continue;
        }
        // Both forms carry address and connection. The first puts 0xFFFF in place of both ids and
        // leaves the serial out, the second carries the device's real ids and serial.
        const SetDeviceNicknamePayload rename = qualifyByAddress
            ? SetDeviceNicknamePayload(device.address, device.connectionId, 0xFFFF, 0xFFFF, wxString(), nickname)
            : SetDeviceNicknamePayload(device.address, device.connectionId, device.idVendor, device.idProduct,
                                       device.deviceSerial, nickname);
        postEvent<EVT_ID_SET_DEVICE_NICKNAME_REQUEST>(appObject(), rename);
    }
}

void DeviceActions::ignoreSelectedDevices()
{
    for (const DeviceTreeItemData& device : selectedDeviceCopies(tree)) {
        // The state is that of the copy taken before the first question. A device in use gives an
        // error box, and the rest of the selection is still handled.
        if (device.inUse()) {
            postMessageBox(translate("STOP_USING_BEFORE_IGNORE_MSG"), wxOK | wxICON_ERROR);
            continue;
        }
        ignoreDevice(device);
    }
}

void DeviceActions::ignoreDevice(const DeviceTreeItemData& device)
{
    // Looked up for each device, as the question for the previous one may have let the connection
    // go.
    const ConnectionTreeItemData* server = tree.connectionData(tree.findConnectionItemById(device.connectionId));
    if (!server)
        return;
    const wxString version = server->versionText();
    IgnoreDevicePayload ignore;
    ignore.idVendor = device.idVendor;
    ignore.idProduct = device.idProduct;
    ignore.connectionId = device.connectionId;
    ignore.deviceSerial = device.deviceSerial;
    // The choice by serial needs a server of at least 3.6.7 and a device that has a serial: 3.6.7
    // and 3.10.0 qualify, 3.6.6 does not.
    if (!compareVersions(version, kSerialIgnoreVersion) && !device.deviceSerial.empty()) {
        const wxString text =
            wxString::Format(translate("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"), static_cast<unsigned>(device.idVendor),
                             static_cast<unsigned>(device.idProduct), device.deviceSerial);
        wxMessageDialog question(parent, text, kProductDisplayName,
                                 wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_QUESTION | wxCENTRE);
        // The new labels give the standard answers another meaning: Yes ignores all such devices,
        // No just the one with this serial. Cancel is the default button, so a hasty Enter ignores
        // nothing.
        question.SetYesNoCancelLabels(translate("IGNORE_ALL_BUTTON_LABEL"), translate("IGNORE_JUST_THIS_BUTTON_LABEL"),
                                      translate("CANCEL_BUTTON_LABEL"));
        const int answer = question.ShowModal();
        // Cancelling leaves without an event, for this device only.
        if (answer != wxID_YES && answer != wxID_NO)
            return;
        ignore.qualifyBySerial = answer == wxID_NO;
    } else {
        const wxString text =
            wxString::Format(translate("IGNORE_DEVICE_QUESTION"), static_cast<unsigned>(device.idVendor),
                             static_cast<unsigned>(device.idProduct));
        // A plain yes or no; qualifyBySerial is not set on this path, though the serial is still
        // in the payload.
        wxMessageDialog question(parent, text, kProductDisplayName, kQuestionStyle);
        if (question.ShowModal() != wxID_YES)
            return;
    }
    postEvent<EVT_ID_IGNORE_DEVICE>(appObject(), ignore);
}

void DeviceActions::customEventForSelectedDevices()
{
    for (const DeviceTreeItemData& device : selectedDeviceCopies(tree)) {
        wxTextEntryDialog prompt(parent, "Please enter a custom event for this device", kProductDisplayName,
                                 lastCustomEvent, wxOK | wxCANCEL);
        prompt.ShowModal();
        const wxString text = prompt.GetValue();
        // An empty text posts nothing and leaves the remembered one as it was.
        if (text.empty())
            continue;
        AddressConnIdStringPayload custom;
        custom.address = device.address;
        custom.connectionId = device.connectionId;
        custom.string = text;
        postEvent<EVT_ID_CUSTOM_DEVICE_EVENT>(appObject(), custom);
        // Becomes the suggestion for the next device in the loop and for later calls, so one text
        // can be repeated over a selection.
        lastCustomEvent = text;
    }
}
