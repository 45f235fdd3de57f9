/*
 * Handles the main window's keyboard shortcuts: a context menu for the focused item, a debug
 * request, a typed command and the forgetting of saved device passwords. The menu opens through
 * the callback given at construction; the other actions leave as thread events to the application
 * object. The configuration is only read here, to find out whether a password is stored.
 */
#include "gui/KeyboardShortcuts.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/DeviceAddressText.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/MessageBoxRequest.h"
#include "gui/PopupMenus.h"
#include "gui/ServerDeviceTree.h"
#include "gui/ServerNameCheck.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/StringPayload.h"

#include <wx/textdlg.h>
#include <wx/tokenzr.h>

namespace {
void postForgetPassword(uint32_t address, uint16_t connectionId, const wxString& notice)
{
    AddressConnIdStringPayload forget;
    forget.address = address;
    forget.connectionId = connectionId;
    postEvent<EVT_ID_PRESAVED_PASSWORD>(appObject(), forget);
    postMessageBox(notice, wxOK | wxICON_INFORMATION);
}

// The stored list holds device keys and passwords in turn; a device has a
// password exactly when one of the keys is its own, letter case aside, as
// the engine finds and forgets it.
bool holdsDeviceKey(const wxString& stored, const wxString& deviceKey)
{
    // Whole items are compared, so a key that merely begins another does not match: "hub1" is not
    // found in "hub12,secret".
    wxStringTokenizer items(stored, ",", wxTOKEN_RET_EMPTY_ALL);
    while (items.HasMoreTokens())
        if (items.GetNextToken().IsSameAs(deviceKey, false))
            return true;
    return false;
}
} // namespace

KeyboardShortcuts::KeyboardShortcuts(Application* application, ServerDeviceTree& tree, wxWindow* parent,
                                     ContextMenu contextMenu)
    : application(application), tree(tree), parent(parent), contextMenu(std::move(contextMenu))
{ }

void KeyboardShortcuts::handleCharHook(wxKeyEvent& event)
{
    // Function keys are told by key code, letters by their Unicode value, which is upper case in
    // this event even without Shift. Only the named modifier is tested, so Ctrl+Alt+C also counts
    // as Alt+C.
    const int code = event.GetKeyCode();
    const wxChar letter = event.GetUnicodeKey();
    if (code == WXK_F10 && event.ShiftDown()) {
        showFocusedItemMenu();
    } else if (letter == 'D' && event.AltDown()) {
        postEvent<EVT_ID_DEBUG_MODE_REQUEST>(appObject());
        // Alt+D is passed on after its request is posted. The other shortcuts are not skipped, so
        // their keys end here.
        event.Skip();
    } else if (letter == 'C' && event.AltDown()) {
        askTextCommand();
    } else if (code == WXK_F8 && event.ShiftDown()) {
        forgetAllPasswords();
    } else if (code == WXK_F9 && event.ShiftDown()) {
        forgetFocusedDevicePassword();
    } else {
        event.Skip();
    }
}

void KeyboardShortcuts::showFocusedItemMenu()
{
    wxTreeItemId item = tree.control()->GetFocusedItem();
    // With nothing focused the menu of the tree's root opens.
    if (!item.IsOk())
        item = tree.root();
    contextMenu(item);
}

void KeyboardShortcuts::askTextCommand()
{
    wxTextEntryDialog prompt(parent, "Please enter a custom command", kProductDisplayName, wxString(), wxOK | wxCANCEL);
    prompt.ShowModal();
    const wxString text = prompt.GetValue();
    // The text decides, not the button: the field starts empty, and an empty text sends nothing.
    if (text.empty())
        return;
    StringPayload command;
    command.string = text;
    postEvent<EVT_ID_TEXT_COMMAND>(appObject(), command);
}

void KeyboardShortcuts::forgetAllPasswords()
{
    // Address 0 with connection 0 names no single device and stands for all of them.
    postForgetPassword(0, 0, "Cleared all locally saved device passwords");
}

void KeyboardShortcuts::forgetFocusedDevicePassword()
{
    const DeviceTreeItemData* device = tree.deviceData(tree.control()->GetFocusedItem());
    if (!device)
        return;
    wxString stored;
    // Each check from here on returns silently, so the request and its notice go out only when the
    // stored list holds this device's key.
    if (!application->configReadString(cfg::PresavedPasswords.path, &stored))
        return;
    const wxString hub =
        PopupMenus::hubName(*application, device->serverSerial, device->serverName, device->serverInterfaceName);
    if (!serverNameUsableInKeys(hub))
        return;
    // The key joins the hub's name and the device's address, so the same address on another hub is
    // a different entry.
    if (!holdsDeviceKey(stored, namedDeviceAddress(hub, device->address)))
        return;
    postForgetPassword(device->address, device->connectionId, "Cleared the locally saved password for this device");
}
