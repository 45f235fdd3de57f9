#pragma once
// The main window's three popup menus ("RootMenu", "ServerMenu",
// "DeviceMenu"): loaded and trimmed once by the configuration's show and
// hide lists, their check marks, enabled states and the use item's label
// set afresh before each popup (setRootMenuStates and its siblings, which
// the tests call without a popup), and the commands of their items.

#include "gui/update/UpdateCheck.h"

#include <wx/event.h>
#include <wx/menu.h>
#include <wx/string.h>

#include <vector>

class Application;
class ConnectionTreeItemData;
class DeviceActions;
class DeviceTreeItemData;
class ServerDeviceTree;
class wxFrame;

class PopupMenus : public wxEvtHandler {
public:
    PopupMenus(Application* application, bool adminMode, ServerDeviceTree& tree, DeviceActions& actions,
               wxFrame* frame);
    ~PopupMenus() override;
    PopupMenus(const PopupMenus&) = delete;
    PopupMenus& operator=(const PopupMenus&) = delete;

    // Binds every item's command on the frame, whether or not the trimming
    // removed the item.
    void bindMenuCommands();

    void setRootMenuStates();
    void setServerMenuStates(const ConnectionTreeItemData& server);
    void setDeviceMenuStates(const DeviceTreeItemData& device);
    // The states, then the menu pops up on the tree at the mouse position.
    void showRootMenu();
    void showServerMenu(const ConnectionTreeItemData& server);
    void showDeviceMenu(const DeviceTreeItemData& device);

    wxMenu* root() const { return rootMenu; }
    wxMenu* server() const { return serverMenu; }
    wxMenu* device() const { return deviceMenu; }

    // The hub name of the "/AutoShare/" keys and of the stored passwords.
    static wxString hubName(const Application& application, const wxString& serial, const wxString& name,
                            const wxString& interfaceName);
    // The names of the device menu's items as its commands know them, in
    // order; the layout's items are the same.
    static std::vector<const char*> deviceItemNames();

private:
    void applyMenuItemVisibility(wxMenu* menu, const wxString& menuName);
    void applyHideList(wxMenu* menu, const wxString& menuName, const wxString& hidden);
    void removeItemsOutsideServiceGui(wxMenu* menu);
    void labelServiceItem(wxMenu* menu);
    bool autoShareOn(const wxString& key);
    size_t selectedCount() const;
    // The use item's label for the device's state of use.
    wxString useLabel(const DeviceTreeItemData& device) const;
    void popUp(wxMenu* menu);

    // Root menu.
    void handleAutoFindMenuItemClick(wxCommandEvent& event);
    void handleManualHubsMenuItemClick(wxCommandEvent& event);
    void handleInstallUninstallServiceMenuItemClick(wxCommandEvent& event);
    void handleAutoShareAllMenuItemClick(wxCommandEvent& event);
    void handleAutoMinimizeMenuItemClick(wxCommandEvent& event);
    void handleAlwaysOnTopMenuItemClick(wxCommandEvent& event);
    void handleSystemMessagesMenuItemClick(wxCommandEvent& event);
    void handleCheckForUpdatesMenuItemClick(wxCommandEvent& event);
    void handleSettingsMenuItemClick(wxCommandEvent& event);
    void handleAboutMenuItemClick(wxCommandEvent& event);
    void handleExitMenuItemClick(wxCommandEvent& event);
    // Server menu.
    void handleAutoShareServerMenuItemClick(wxCommandEvent& event);
    void handleShareServerMenuItemClick(wxCommandEvent& event);
    void handleReverseClientsMenuItemClick(wxCommandEvent& event);
    void handleServerPropertiesMenuItemClick(wxCommandEvent& event);
    // Device menu: the commands that are more than one call of the actions.
    void renameSelectedDevices();
    void editHotKeysOfSelectedDevice();

    struct CommandRow {
        const char* item;
        void (PopupMenus::*handler)(wxCommandEvent&);
    };
    // The root and server menus' items.
    static const CommandRow commandRows[];
    // What a device-menu item's state follows before each popup.
    enum class DeviceItemState {
        // The use item: its label follows the device's use; disabled while
        // an automatic use covers every device.
        Use,
        // Checked by its "/AutoShare/" key (or a wider one that is on),
        // enabled for one device while no wider key is on.
        AutoUse,
        // Enabled while one device at most is selected.
        OneDevice,
        // Always as the layout gives it.
        Fixed,
    };
    using AutoUseKey = wxString (*)(const wxString& hub, const DeviceTreeItemData& device);
    // The device menu's items, each once and the one place the program
    // names them: the item's name in the layout, its command, its state,
    // for an automatic-use item its key, and whether the service GUI shows
    // it. No item has help text.
    struct DeviceCommandRow {
        const char* item;
        void (*command)(PopupMenus& menus);
        DeviceItemState state;
        AutoUseKey autoUseKey = nullptr;
        bool inServiceGui = true;
    };
    static const DeviceCommandRow deviceCommandRows[];

    Application* application;
    const bool adminMode;
    ServerDeviceTree& tree;
    DeviceActions& actions;
    wxFrame* frame;
    wxMenu* rootMenu = nullptr;
    wxMenu* serverMenu = nullptr;
    wxMenu* deviceMenu = nullptr;
    // Runs at most one check at a time; joined when the menus go.
    UpdateCheck updateCheck;
};
