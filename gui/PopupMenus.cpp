/*
 * Turns the three menu layouts into working popups. The constructor loads and trims the menus,
 * bindMenuCommands ties item names to commands on the frame, and the show functions bring the
 * states up to date and pop up. Two static tables carry the item names; the device table also
 * drives the states and the trimming for the service GUI. Clicks end in posted events, dialogs,
 * configuration writes or calls of the device actions, and they work on the tree's selection at
 * that time. Since trimming may have removed an item, states are set through helpers that look it
 * up first.
 */
#include "gui/PopupMenus.h"

#include "gui/dialogs/ReverseClientsDialogController.h"
#include "gui/dialogs/ServerPropertiesController.h"
#include "gui/dialogs/SettingsDialogController.h"
#include "gui/dialogs/SpecifyHubsDialogController.h"
#include "gui/hotkeys/HotKeysController.h"
#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "foundation/VersionCompare.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/DeviceActions.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/MessageBoxRequest.h"
#include "gui/ServerDeviceTree.h"
#include "gui/ServerNameCheck.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/ToggleAutoUsePayload.h"

#include <wx/frame.h>
#include <wx/textdlg.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include <vector>

namespace {
// labelServiceItem finds its item by this label and then overwrites it, so a second run on the
// same menu would find nothing.
constexpr const char* kServicePlaceholder = "INSTALLUNINSTALLSERVICEMENUITEM";

// Keys a configuration may still name from a release that called the items
// otherwise, with the key each stands for now.
struct FormerKey {
    const char* former;
    const char* current;
};
constexpr FormerKey kFormerKeys[] = {
    {"HUB_LIST_MENU_ITEM", "SPECIFY_HUBS_MENU_ITEM"},
};

// An entry that is in no row comes back as it is, so the caller can translate the result either
// way: "HUB_LIST_MENU_ITEM" gives "SPECIFY_HUBS_MENU_ITEM", "USE_MENU_ITEM" gives itself.
wxString currentKey(const wxString& entry)
{
    for (const FormerKey& key : kFormerKeys)
        if (entry == key.former)
            return key.current;
    return entry;
}
// The message in handleReverseClientsMenuItemClick spells this version out too; change both
// together.
constexpr const char* kReverseClientsVersion = "2.4.5";

// The item of the menu with this name, or nullptr when the trimming removed it.
wxMenuItem* item(wxMenu* menu, const char* name)
{
    return menu->FindItem(XRCID(name));
}

void check(wxMenu* menu, const char* name, bool on)
{
    // A trimmed item is skipped here, so callers need not know what the trimming left. The item
    // must be checkable in the layout, as wxMenuItem::Check requires.
    if (wxMenuItem* found = item(menu, name))
        found->Check(on);
}

void enable(wxMenu* menu, const char* name, bool on)
{
    if (wxMenuItem* found = item(menu, name))
        found->Enable(on);
}

// A separator right below another goes, until no such pair is left.
void dropDoubleSeparators(wxMenu* menu)
{
    bool again = true;
    // Each pass removes one separator at most and starts over. With three in a row, the first pass
    // drops the second, the next pass drops the third, and a last pass finds no pair and ends the
    // loop.
    while (again) {
        again = false;
        const wxMenuItemList& items = menu->GetMenuItems();
        bool previousSeparator = false;
        for (wxMenuItem* each : items) {
            if (each->IsSeparator() && previousSeparator) {
                // Remove changes the list being walked, so the walk stops right after it. Remove
                // also only detaches the item, which is why it is deleted here.
                delete menu->Remove(each);
                again = true;
                break;
            }
            previousSeparator = each->IsSeparator();
        }
    }
}

void removeItem(wxMenu* menu, int id)
{
    // wxMenu::Remove hands the item back to the caller, who has to delete it. Callers make sure
    // first that the item is there.
    delete menu->Remove(id);
}

} // namespace

// Each name becomes a window id through XRCID, so it has to match the name in the layout exactly;
// a misspelt one binds a command that no item triggers.
const PopupMenus::CommandRow PopupMenus::commandRows[] = {
    {"manualHubsMenuItem", &PopupMenus::handleManualHubsMenuItemClick},
    {"reverseClientsMenuItem", &PopupMenus::handleReverseClientsMenuItemClick},
    {"autoFindMenuItem", &PopupMenus::handleAutoFindMenuItemClick},
    {"autoShareAllMenuItem", &PopupMenus::handleAutoShareAllMenuItemClick},
    {"autoShareServerMenuItem", &PopupMenus::handleAutoShareServerMenuItemClick},
    {"shareServerMenuItem", &PopupMenus::handleShareServerMenuItemClick},
    {"autoMinimizeMenuItem", &PopupMenus::handleAutoMinimizeMenuItemClick},
    {"alwaysOnTopMenuItem", &PopupMenus::handleAlwaysOnTopMenuItemClick},
    {"systemMessagesMenuItem", &PopupMenus::handleSystemMessagesMenuItemClick},
    {"aboutMenuItem", &PopupMenus::handleAboutMenuItemClick},
    {"exitMenuItem", &PopupMenus::handleExitMenuItemClick},
    {"serverPropertiesMenuItem", &PopupMenus::handleServerPropertiesMenuItemClick},
    {"settingsMenuItem", &PopupMenus::handleSettingsMenuItemClick},
    {"updatesMenuItem", &PopupMenus::handleCheckForUpdatesMenuItemClick},
    {"installUninstallServiceMenuItem", &PopupMenus::handleInstallUninstallServiceMenuItemClick},
};

namespace {
wxString devicePortKey(const wxString& hub, const DeviceTreeItemData& device)
{
    return wxString::Format("/AutoShare/%s.%d.%d.%u", hub, device.idProduct, device.idVendor, device.address);
}

// Leaves the address out, so the key holds for this kind of device at whatever address on the hub:
// "/AutoShare/AB12.5.7" in the same example. Product stands before vendor.
wxString deviceKey(const wxString& hub, const DeviceTreeItemData& device)
{
    return wxString::Format("/AutoShare/%s.%d.%d", hub, device.idProduct, device.idVendor);
}

// Names the address alone, whatever device is there: "/AutoShare/AB12.3" in the same example.
wxString portKey(const wxString& hub, const DeviceTreeItemData& device)
{
    return wxString::Format("/AutoShare/%s.%u", hub, device.address);
}
} // namespace

// A row with the state AutoUse must have a key function, because setDeviceMenuStates calls it
// without a check. The false at the end of the hot keys row makes removeItemsOutsideServiceGui
// take that item out.
const PopupMenus::DeviceCommandRow PopupMenus::deviceCommandRows[] = {
    {"shareMenuItem", [](PopupMenus& m) { m.actions.toggleUseSelectedDevices(); }, DeviceItemState::Use},
    {"autoShareDeviceMenuItem",
     [](PopupMenus& m) { m.actions.toggleAutoUseSelectedDevices<EVT_ID_TOGGLE_AUTO_USE_DEVICE>(); },
     DeviceItemState::AutoUse, deviceKey},
    {"autoSharePortMenuItem",
     [](PopupMenus& m) { m.actions.toggleAutoUseSelectedDevices<EVT_ID_TOGGLE_AUTO_USE_PORT>(); },
     DeviceItemState::AutoUse, portKey},
    {"autoShareDevicePortMenuItem",
     [](PopupMenus& m) { m.actions.toggleAutoUseSelectedDevices<EVT_ID_TOGGLE_AUTO_USE_DEVICE_PORT>(); },
     DeviceItemState::AutoUse, devicePortKey},
    {"deviceNicknameMenuItem", [](PopupMenus& m) { m.renameSelectedDevices(); }, DeviceItemState::OneDevice},
    {"ignoreDeviceMenuItem", [](PopupMenus& m) { m.actions.ignoreSelectedDevices(); }, DeviceItemState::OneDevice},
    {"deviceCustomEventHandlerMenuItem", [](PopupMenus& m) { m.actions.customEventForSelectedDevices(); },
     DeviceItemState::OneDevice},
    {"hotKeysMenuItem", [](PopupMenus& m) { m.editHotKeysOfSelectedDevice(); }, DeviceItemState::Fixed, nullptr, false},
    {"devicePropertiesMenuItem", [](PopupMenus& m) { m.actions.showDeviceProperties(); }, DeviceItemState::OneDevice},
};

std::vector<const char*> PopupMenus::deviceItemNames()
{
    std::vector<const char*> names;
    for (const DeviceCommandRow& row : deviceCommandRows)
        names.push_back(row.item);
    return names;
}

// The XRC resources have to be loaded before this runs, since the menus are used at once. All
// three pointers are set before the first trimming, which compares its menu with deviceMenu.
PopupMenus::PopupMenus(Application* application, bool adminMode, ServerDeviceTree& tree, DeviceActions& actions,
                       wxFrame* frame)
    : application(application), adminMode(adminMode), tree(tree), actions(actions), frame(frame)
{
    rootMenu = wxXmlResource::Get()->LoadMenu("RootMenu");
    serverMenu = wxXmlResource::Get()->LoadMenu("ServerMenu");
    deviceMenu = wxXmlResource::Get()->LoadMenu("DeviceMenu");
    applyMenuItemVisibility(rootMenu, "RootMenu");
    applyMenuItemVisibility(serverMenu, "ServerMenu");
    applyMenuItemVisibility(deviceMenu, "DeviceMenu");
}

PopupMenus::~PopupMenus()
{
    // The menus are popped up and never attached to a menu bar, so no wxWidgets parent deletes
    // them.
    delete rootMenu;
    delete serverMenu;
    delete deviceMenu;
}

void PopupMenus::bindMenuCommands()
{
    for (const CommandRow& row : commandRows)
        frame->Bind(wxEVT_MENU, row.handler, this, XRCID(row.item));
    // These lambdas hold a pointer to this object, so it has to live as long as the frame can
    // deliver menu events. The command pointer is copied into each of them.
    for (const DeviceCommandRow& row : deviceCommandRows)
        frame->Bind(
            wxEVT_MENU, [this, command = row.command](wxCommandEvent&) { command(*this); }, XRCID(row.item));
}

// Serial "AB12", name "Office" and interface "eth0" give "Office|eth0" with both flags set and
// "AB12" with neither. An empty interface name adds no bar. A change of the flags changes the
// names of the keys that are looked up.
wxString PopupMenus::hubName(const Application& application, const wxString& serial, const wxString& name,
                             const wxString& interfaceName)
{
    wxString hub = application.qualifyByName ? name : serial;
    if (application.qualifyByInterface && !interfaceName.empty())
        hub += "|" + interfaceName;
    return hub;
}

// The order matters: the service item gets its label after the hide list has run, and the
// separators come last because each removal before may have brought two together.
void PopupMenus::applyMenuItemVisibility(wxMenu* menu, const wxString& menuName)
{
    const wxString shown = application->read(cfg::ShowMenuItems);
    const wxString useAllLabel = translate("USE_DEVICES_ON_HUB_MENU_ITEM");
    const int useAll = menu->FindItem(useAllLabel);
    // This item is opt-in: it goes unless the show list contains its label. The label is compared
    // as translated, so the list must have it in the language in use.
    if (!shown.Contains(useAllLabel) && useAll != wxNOT_FOUND)
        removeItem(menu, useAll);
    applyHideList(menu, menuName, application->read(cfg::HideMenuItems));
    if (application->serviceGuiMark && menu == deviceMenu)
        removeItemsOutsideServiceGui(menu);
    labelServiceItem(menu);
    dropDoubleSeparators(menu);
}

// Takes comma-separated entries, each a label or a language key, with an optional menu name and
// '^' before it. "DeviceMenu^USE_MENU_ITEM" applies to the device menu alone, while
// "USE_MENU_ITEM" applies to whichever menu has the item. Blanks around an entry are not trimmed
// and count as part of it.
void PopupMenus::applyHideList(wxMenu* menu, const wxString& menuName, const wxString& hidden)
{
    wxStringTokenizer entries(hidden, ",", wxTOKEN_RET_EMPTY_ALL);
    while (entries.HasMoreTokens()) {
        wxString entry = entries.GetNextToken();
        wxString onlyIn;
        const int hat = entry.Find('^');
        if (hat != wxNOT_FOUND) {
            // In "DeviceMenu^USE_MENU_ITEM" the hat is at position 10: the ten characters before
            // it are the menu name, and the entry starts at 11.
            onlyIn = entry.Left(static_cast<size_t>(hat));
            entry = entry.Mid(static_cast<size_t>(hat) + 1);
        }
        // Empty entries come from a doubled or trailing comma, or from a hat with nothing behind
        // it.
        if (entry.empty())
            continue;
        // The entry is tried as a label first. Only if that fails and it has no lower-case letters
        // is it taken for a language key and its translation looked up.
        int found = menu->FindItem(entry);
        if (found == wxNOT_FOUND && entry == entry.Upper())
            found = menu->FindItem(translate(currentKey(entry)));
        if (found == wxNOT_FOUND || (!onlyIn.empty() && onlyIn != menuName))
            continue;
        removeItem(menu, found);
    }
}

void PopupMenus::removeItemsOutsideServiceGui(wxMenu* menu)
{
    // The hide list has already run and may have removed the item, hence the lookup before the
    // removal.
    for (const DeviceCommandRow& row : deviceCommandRows)
        if (!row.inServiceGui && item(menu, row.item))
            removeItem(menu, XRCID(row.item));
}

void PopupMenus::labelServiceItem(wxMenu* menu)
{
    // Menus without the service item leave here untouched.
    const int service = menu->FindItem(kServicePlaceholder);
    if (service == wxNOT_FOUND)
        return;
    const wxString label = translate(application->serviceGuiMark ? "UNINSTALL_SERVICE_TEXT" : "INSTALL_SERVICE_TEXT");
    // applyHideList could not match this label, as the item still had its placeholder then, so the
    // hide list is asked again. This is a plain substring search, in which a menu name before a
    // '^' plays no part.
    if (application->read(cfg::HideMenuItems).Contains(label))
        removeItem(menu, service);
    else
        menu->SetLabel(service, label);
}

bool PopupMenus::autoShareOn(const wxString& key)
{
    // Only the text "1" counts as on; a missing key reads as empty and so as off.
    return application->configReadString(key, wxString()) == "1";
}

size_t PopupMenus::selectedCount() const
{
    // The array is needed only for the call; the count covers selected items of whatever kind.
    wxArrayTreeItemIds selected;
    return tree.control()->GetSelections(selected);
}

void PopupMenus::setRootMenuStates()
{
    check(rootMenu, "autoFindMenuItem", application->configReadBool(cfg::AutoFind, application->startWithAutoFind));
    check(rootMenu, "autoMinimizeMenuItem", application->read(cfg::AutoMinimize));
    check(rootMenu, "autoShareAllMenuItem", application->configReadBool("/AutoShare/All", false));
    check(rootMenu, "alwaysOnTopMenuItem", application->read(cfg::AlwaysOnTop));
}

void PopupMenus::setServerMenuStates(const ConnectionTreeItemData& server)
{
    const size_t n = selectedCount();
    enable(serverMenu, "reverseClientsMenuItem", n <= 1 && !(server.state & ConnectionEvent::StateConnecting));
    const bool allOn = autoShareOn("/AutoShare/All");
    const wxString hub = hubName(*application, server.serverSerial, server.serverName, server.interfaceName);
    // A hub name that cannot be part of a key is never looked up and counts as off.
    const bool hubOn = serverNameUsableInKeys(hub) && autoShareOn("/AutoShare/" + hub);
    // While every server is shared automatically, the item shows a check mark but is disabled,
    // because its own key could not switch the wider one off.
    check(serverMenu, "autoShareServerMenuItem", hubOn || allOn);
    enable(serverMenu, "autoShareServerMenuItem", !allOn);
    enable(serverMenu, "serverPropertiesMenuItem", n < 2);
}

// Wider keys win over narrower ones. If "/AutoShare/AB12" is "1", the use item is disabled and the
// three automatic-use items are checked and disabled. If only "/AutoShare/AB12.5.7" is "1" and one
// matching device is selected, just autoShareDeviceMenuItem is checked, and all three stay
// enabled.
void PopupMenus::setDeviceMenuStates(const DeviceTreeItemData& device)
{
    const size_t n = selectedCount();
    const bool allOn = autoShareOn("/AutoShare/All");
    const wxString hub = hubName(*application, device.serverSerial, device.serverName, device.serverInterfaceName);
    const bool usable = serverNameUsableInKeys(hub);
    const bool hubOn = usable && autoShareOn("/AutoShare/" + hub);
    const bool anyOn = allOn || hubOn;
    for (const DeviceCommandRow& row : deviceCommandRows) {
        switch (row.state) {
        case DeviceItemState::Use:
            enable(deviceMenu, row.item, !anyOn);
            if (wxMenuItem* use = item(deviceMenu, row.item))
                use->SetItemLabel(useLabel(device));
            break;
        case DeviceItemState::AutoUse:
            // The key is built only for a usable hub name, since the && stops before the call
            // otherwise.
            check(deviceMenu, row.item, (usable && autoShareOn(row.autoUseKey(hub, device))) || anyOn);
            enable(deviceMenu, row.item, n < 2 && !anyOn);
            break;
        case DeviceItemState::OneDevice:
            enable(deviceMenu, row.item, n < 2);
            break;
        case DeviceItemState::Fixed:
            break;
        }
    }
}

wxString PopupMenus::useLabel(const DeviceTreeItemData& device) const
{
    // This client's own use is tested first, so its device is offered for release even if inUse()
    // holds for it as well.
    if (device.inUseByThisClient())
        return translate("STOP_USING_MENU_ITEM");
    if (device.inUse())
        return translate(adminMode ? "DISCONNECT_USER_MENU_ITEM" : "DEVICE_IN_USE_MENU_ITEM");
    return translate("USE_MENU_ITEM");
}

void PopupMenus::popUp(wxMenu* menu)
{
    tree.control()->PopupMenu(menu);
}

void PopupMenus::showRootMenu()
{
    // The same menu objects serve each popup, so without this step the marks of the last one would
    // show.
    setRootMenuStates();
    popUp(rootMenu);
}

void PopupMenus::showServerMenu(const ConnectionTreeItemData& server)
{
    // The server given here only decides the states; a click on an item later reads the tree's
    // selection.
    setServerMenuStates(server);
    popUp(serverMenu);
}

void PopupMenus::showDeviceMenu(const DeviceTreeItemData& device)
{
    setDeviceMenuStates(device);
    popUp(deviceMenu);
}

void PopupMenus::handleAutoFindMenuItemClick(wxCommandEvent&)
{
    // The item's own check mark is not consulted; the next popup reads the setting again.
    postEvent<EVT_ID_SET_AUTO_FIND>(appObject());
}

void PopupMenus::handleManualHubsMenuItemClick(wxCommandEvent&)
{
    // Constructing the controller is all the click needs; nothing is read from it afterwards.
    SpecifyHubsDialogController dialog(frame, application);
}

void PopupMenus::handleInstallUninstallServiceMenuItemClick(wxCommandEvent&)
{
    // The same event goes out whether the label says install or uninstall, so it does not tell
    // which was meant.
    postEvent<EVT_ID_INSTALL_SERVICE_REQUEST>(appObject());
}

void PopupMenus::handleAutoShareAllMenuItemClick(wxCommandEvent&)
{
    postEvent<EVT_ID_TOGGLE_AUTO_USE_ALL>(appObject());
}

void PopupMenus::handleAutoMinimizeMenuItemClick(wxCommandEvent&)
{
    application->configWriteBool(cfg::AutoMinimize.path, !application->read(cfg::AutoMinimize));
}

void PopupMenus::handleAlwaysOnTopMenuItemClick(wxCommandEvent&)
{
    // The old value is kept because the window style below has to follow the same flip as the
    // stored setting.
    const bool was = application->read(cfg::AlwaysOnTop);
    application->configWriteBool(cfg::AlwaysOnTop.path, !was);
    long style = frame->GetWindowStyleFlag();
    // Only the stay-on-top bit changes; the frame's other style bits are carried over.
    style = was ? (style & ~wxSTAY_ON_TOP) : (style | wxSTAY_ON_TOP);
    frame->SetWindowStyleFlag(style);
}

void PopupMenus::handleSystemMessagesMenuItemClick(wxCommandEvent&)
{
    postEvent<EVT_ID_SHOW_LOG_VIEWER>(appObject());
}

void PopupMenus::handleCheckForUpdatesMenuItemClick(wxCommandEvent&)
{
    updateCheck.start(application->read(cfg::UpdateCheckAddress));
}

void PopupMenus::handleSettingsMenuItemClick(wxCommandEvent&)
{
    SettingsDialogController dialog(frame, application);
}

void PopupMenus::handleAboutMenuItemClick(wxCommandEvent&)
{
    postEvent<EVT_ID_SHOW_ABOUT>(appObject());
}

void PopupMenus::handleExitMenuItemClick(wxCommandEvent&)
{
    AppExitRequestPayload exit;
    exit.askIfDevicesInUse = true;
    postEvent<EVT_ID_APP_EXIT_REQUEST>(appObject(), exit);
}

void PopupMenus::handleAutoShareServerMenuItemClick(wxCommandEvent&)
{
    // No dialog runs in this loop, so it reads the tree's item data directly instead of copying it
    // first.
    for (const ConnectionTreeItemData* server : tree.selectedServers())
        postEvent<EVT_ID_TOGGLE_AUTO_USE_HUB>(
            appObject(),
            ToggleAutoUsePayload(server->serverSerial, server->serverName, server->interfaceName, 0, 0, 0, 0, 0));
}

// Requests the use of each device below the selected servers, one event per device. Devices
// already in use are not left out here.
void PopupMenus::handleShareServerMenuItemClick(wxCommandEvent&)
{
    for (const ConnectionTreeItemData* server : tree.selectedServers()) {
        const wxTreeItemId parent = tree.findConnectionItemById(server->connectionId);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree.control()->GetFirstChild(parent, cookie); child.IsOk();
             child = tree.control()->GetNextChild(parent, cookie)) {
            // A child without device data gives nullptr and is passed over.
            const DeviceTreeItemData* device = tree.deviceData(child);
            if (!device)
                continue;
            QualifiedAddressPayload use;
            use.address = device->address;
            use.connectionId = device->connectionId;
            postEvent<EVT_ID_USE_DEVICE>(appObject(), use);
        }
    }
}

// Copies of the selected servers: each dialog runs the event loop, in which
// the tree's item data may be replaced.
static std::vector<ConnectionTreeItemData> copiesOf(const std::vector<const ConnectionTreeItemData*>& servers)
{
    std::vector<ConnectionTreeItemData> copies;
    for (const ConnectionTreeItemData* server : servers)
        copies.emplace_back(*server);
    return copies;
}

void PopupMenus::handleReverseClientsMenuItemClick(wxCommandEvent&)
{
    for (const ConnectionTreeItemData& server : copiesOf(tree.selectedServers())) {
        // compareVersions is true for a server older than the limit: 2.4.4 gets the message, 2.4.5
        // the dialog. The message box is only requested, and the loop goes on to the next selected
        // server.
        if (compareVersions(server.versionText(), kReverseClientsVersion)) {
            postMessageBox("Requires version 2.4.5 or later of the Server", wxOK | wxICON_ERROR);
            continue;
        }
        ReverseClientsDialogController dialog(frame, server.secure, server.serverSerial);
    }
}

void PopupMenus::handleServerPropertiesMenuItemClick(wxCommandEvent&)
{
    // The controller lives for one pass of the loop, so it is gone before the next server's is
    // made.
    for (const ConnectionTreeItemData& server : copiesOf(tree.selectedServers()))
        ServerPropertiesController dialog(application, frame, server);
}

void PopupMenus::renameSelectedDevices()
{
    // Asked before the names are: a name the service would refuse is never typed.
    if (!application->confirmAdministrator())
        return;
    actions.renameSelectedDevices(application->read(cfg::QualifyNicknameByAddress));
}

void PopupMenus::editHotKeysOfSelectedDevice()
{
    // The hot keys item stays enabled for whatever number of devices is selected, so the selection
    // is checked here: none ends the command, and of several only the first is used.
    const std::vector<const DeviceTreeItemData*> devices = tree.selectedDevices();
    if (devices.empty())
        return;
    // A copy, because the dialog runs the event loop and the tree may replace the item's data
    // meanwhile.
    const DeviceEvent device(*devices.front());
    HotKeysController dialog(frame, application, device.product, device.serverSerial, device.address);
}
