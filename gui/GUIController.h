#pragma once
// The front end of the windowed shapes (the tray application and the
// service GUI): the main frame with its tree of servers and devices, fed by
// the engine's thread events, and the windows that hang off the frame. The
// same class serves both shapes; only the Application differs (the local
// configuration, or requests over the pipe to the service).
//
// Windows that hang off the frame and have a life of their own are held by
// pointer and destroyed by shutdown before the frame, so that the frame's
// deletion of its children never meets them a second time.

#include "contract/Controller.h"
#include "contract/EventBindings.h"
#include "gui/DeviceActions.h"
#include "gui/KeyboardShortcuts.h"
#include "gui/PopupMenus.h"
#include "gui/ServerDeviceTree.h"
#include "gui/hotkeys/RegisteredHotKeys.h"
#include "gui/hotkeys/X11HotKeyRegistrar.h"
#include "gui/log/CustomLogViewerController.h"
#include "gui/messages/MessageBoxes.h"
#include "gui/modal/ModalWindows.h"
#include "gui/tray/TrayPresence.h"

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/treectrl.h>

#include <memory>

class StatisticsViewer;

class GUIController : public Controller {
public:
    // Builds the whole window side; the frame is loaded but hidden.
    GUIController(const wxString& logTarget, Application* application, bool adminMode);
    ~GUIController() override;
    GUIController(const GUIController&) = delete;
    GUIController& operator=(const GUIController&) = delete;

    void showInitialWindow() override;
    // Unbinds every thread event, saves the frame's position and destroys
    // the frame; nothing reaches the controller afterwards.
    void shutdown() override;
    bool endModalWindows(std::function<void()> resume) override;
    // The engine's questions, in message boxes over no window.
    int askYesNo(const wxString& text, long style) override;
    bool askPassword(const wxString& prompt, wxString* answer) override;

    wxFrame* frame() const { return mainFrame; }
    wxTreeCtrl* tree() const { return treeCtrl; }
    ServerDeviceTree& serverTree() { return *serverDeviceTree; }
    DeviceActions& deviceActions() { return *actions; }
    PopupMenus& menus() { return *popupMenus; }
    TrayPresence& tray() { return *trayPresence; }
    CustomLogViewerController& logViewer() { return *customLogViewer; }
    RegisteredHotKeys& hotKeys() { return *registeredHotKeys; }
    // The open statistics window, or nullptr.
    StatisticsViewer* statistics() const { return statisticsViewer; }

    // The right-click dispatch for an item: selects it, then pops up the
    // menu of its kind.
    void showContextMenuForItem(const wxTreeItemId& item);

private:
    void bindEventHandlers();
    void bindWindowEvents();
    void restoreFrameGeometry(const wxIcon& icon);
    void placeFrame();

    // Thread events.
    void handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection);
    void handleDeviceEvent(wxThreadEvent& event, const DeviceEvent& device);
    void handleShowMainFrame();
    void handleSetTreeRootLabel(const wxString& label);
    void handleHideMainFrame();
    void handleDisplaySingleMessageBox(const MessageBoxEvent& message);
    void handleDisplayCoalescableMessageBox(const MessageBoxEvent& message);
    void handleRequestDevicePassword(const RequestDevicePasswordPayload& request);
    void handleShowAbout();
    void handleShowStatistics();
    void handleStatisticsViewerClose(wxCloseEvent& event);
    void handleRegisterHotKeysEvent();
    void handleShowManageIgnores(const AddressConnIdStringPayload& request);
    void handleStartServerAdmin(const StartServerAdminPayload& admin);
    void handleHotKey(wxKeyEvent& event);

    // Window events of the frame and the tree.
    void handleMainFrameSize(wxSizeEvent& event);
    void handleMainFrameClose(wxCloseEvent& event);
    void handleTreeItemRightClick(wxTreeEvent& event);
    void handleTreeItemCollapsed(wxTreeEvent& event);
    void handleTreeItemActivated(wxTreeEvent& event);
    void handleTreeSelectionChanged(wxTreeEvent& event);

    // Bound on the application object in this order; only the connection
    // and device events pass on to the other handlers of their ids.
    static const EventHandlerRow<GUIController> threadEventRows[];

    // First: every modal window opened while the controller lives is known
    // to it, whoever opens it.
    std::unique_ptr<ModalWindows> modalWindows;
    wxFrame* mainFrame = nullptr;
    wxTreeCtrl* treeCtrl = nullptr;
    bool startMinimized = false;
    std::unique_ptr<ServerDeviceTree> serverDeviceTree;
    std::unique_ptr<DeviceActions> actions;
    std::unique_ptr<PopupMenus> popupMenus;
    std::unique_ptr<KeyboardShortcuts> shortcuts;
    // Its list window is parented to the frame; it goes before the frame.
    std::unique_ptr<MessageBoxes> messageBoxes;
    // Its window is parented to the frame too.
    std::unique_ptr<CustomLogViewerController> customLogViewer;
    std::unique_ptr<TrayPresence> trayPresence;
    StatisticsViewer* statisticsViewer = nullptr;
    std::unique_ptr<X11HotKeyRegistrar> hotKeyRegistrar;
    std::unique_ptr<RegisteredHotKeys> registeredHotKeys;
    EventBindings threadEvents;
    bool shutDown = false;
};
