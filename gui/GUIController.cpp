/*
 * Ties the main window to the engine. Thread events arrive through threadEventRows and update the
 * tree or open a window; frame and tree events go to the tree, the menus, the tray or
 * DeviceActions. The constructor builds the parts in order of need, the frame before those that
 * take it or its tree control. The frame's size is saved at each resize and its position at
 * shutdown, and both are read back during construction. The shutDown flag lets the teardown run
 * once, whether it is called for or left to the destructor.
 */
#include "gui/GUIController.h"

#include "admin/dialog/ServerAdminController.h"
#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "foundation/layouts/UserInterfaceLayout.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/EmbeddedIcon.h"
#include "gui/about/AboutController.h"
#include "gui/dialogs/ManageIgnoresDialogController.h"
#include "gui/stats/StatisticsViewer.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "payloads/StartServerAdminPayload.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/xrc/xmlres.h>

// A row without a handler belongs to a window that is not part of this
// build yet; it names the window that takes the row over.
const EventHandlerRow<GUIController> GUIController::threadEventRows[] = {
    onEvent<EVT_ID_CONNECTION_EVENT>(&GUIController::handleConnectionEvent),
    onEvent<EVT_ID_DEVICE_EVENT>(&GUIController::handleDeviceEvent),
    onEvent<EVT_ID_SHOW_ABOUT>(&GUIController::handleShowAbout),
    onEvent<EVT_ID_SHOW_MAIN_WINDOW>(&GUIController::handleShowMainFrame),
    onEvent<EVT_ID_TREE_ROOT_LABEL>(&GUIController::handleSetTreeRootLabel),
    onEvent<EVT_ID_HIDE_MAIN_FRAME>(&GUIController::handleHideMainFrame),
    onEvent<EVT_ID_MESSAGE_BOX>(&GUIController::handleDisplaySingleMessageBox),
    onEvent<EVT_ID_LIST_MESSAGE_BOX>(&GUIController::handleDisplayCoalescableMessageBox),
    onEvent<EVT_ID_START_SERVER_ADMIN>(&GUIController::handleStartServerAdmin),
    onEvent<EVT_ID_REQUEST_DEVICE_PASSWORD>(&GUIController::handleRequestDevicePassword),
    onEvent<EVT_ID_SHOW_STATISTICS>(&GUIController::handleShowStatistics),
    onEvent<EVT_ID_HOTKEYS_CHANGED>(&GUIController::handleRegisterHotKeysEvent),
    onEvent<EVT_ID_SHOW_MANAGE_IGNORES>(&GUIController::handleShowManageIgnores),
};

GUIController::GUIController(const wxString& logTarget, Application* application, bool adminMode)
    : Controller(logTarget, application, adminMode), modalWindows(std::make_unique<ModalWindows>())
{
    // LoadFrame and XRCCTRL look things up by name among the resources already loaded, so the
    // layout has to be loaded before either.
    loadUserInterface();
    mainFrame = wxXmlResource::Get()->LoadFrame(nullptr, "mainFrame");
    startMinimized = application->startMinimized;
    // Makes the program's life follow the frame: once it is the top window, its deletion, which
    // shutdown asks for, ends the application. An application object that is not a wxApp skips
    // this.
    if (auto* app = dynamic_cast<wxApp*>(appObject())) {
        app->SetTopWindow(mainFrame);
        app->SetExitOnFrameDelete(true);
    }
    treeCtrl = XRCCTRL(*mainFrame, "treeCtrl", wxTreeCtrl);
    serverDeviceTree = std::make_unique<ServerDeviceTree>(treeCtrl, application);
    actions = std::make_unique<DeviceActions>(*serverDeviceTree, mainFrame, adminMode);
    popupMenus = std::make_unique<PopupMenus>(application, adminMode, *serverDeviceTree, *actions, mainFrame);
    // The keyboard's menu key takes the same path as a right click. The callback holds this, so
    // the shortcuts must not outlive the controller.
    shortcuts = std::make_unique<KeyboardShortcuts>(application, *serverDeviceTree, mainFrame,
                                                    [this](const wxTreeItemId& item) { showContextMenuForItem(item); });
    messageBoxes = std::make_unique<MessageBoxes>(mainFrame);
    customLogViewer = std::make_unique<CustomLogViewerController>(mainFrame, logTarget);
    bindEventHandlers();
    serverDeviceTree->createTreeImageList();
    const wxIcon icon = loadEmbeddedIcon("usb.png");
    restoreFrameGeometry(icon);
    trayPresence = std::make_unique<TrayPresence>(icon);
    serverDeviceTree->createTreeRoot();
    // Comes after the menus, the shortcuts and the tray are built, because the handlers bound here
    // use them without a null check.
    bindWindowEvents();
    hotKeyRegistrar = std::make_unique<X11HotKeyRegistrar>(mainFrame);
    // The callback turns a server's serial into its connection id by searching the tree at the
    // time of the call, so it gives the id the tree holds then. For a serial not in the tree it
    // returns false and leaves connectionId untouched.
    registeredHotKeys =
        std::make_unique<RegisteredHotKeys>(*hotKeyRegistrar, [this](const wxString& serial, uint16_t& connectionId) {
            const ConnectionTreeItemData* server =
                serverDeviceTree->connectionData(serverDeviceTree->findConnectionItemBySerialAnyCase(serial));
            if (!server)
                return false;
            connectionId = server->connectionId;
            return true;
        });
    registeredHotKeys->registerHotKeys(*application);
}

// Covers a controller dropped without a shutdown. A virtual call from a destructor stays in this
// class, so it is this shutdown that runs.
GUIController::~GUIController()
{
    if (!shutDown)
        shutdown();
}

void GUIController::bindEventHandlers()
{
    threadEvents = EventBindings(this, threadEventRows);
}

void GUIController::bindWindowEvents()
{
    // The ids are those the layout gave to the named windows. Tree events are command events that
    // travel up from the control to its parent, so the frame can take them, and treeId picks out
    // this tree's.
    const int frameId = XRCID("mainFrame");
    const int treeId = XRCID("treeCtrl");
    mainFrame->Bind(wxEVT_SIZE, &GUIController::handleMainFrameSize, this, frameId);
    mainFrame->Bind(wxEVT_CLOSE_WINDOW, &GUIController::handleMainFrameClose, this, frameId);
    mainFrame->Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &GUIController::handleTreeItemRightClick, this, treeId);
    mainFrame->Bind(wxEVT_TREE_ITEM_COLLAPSED, &GUIController::handleTreeItemCollapsed, this, treeId);
    mainFrame->Bind(wxEVT_TREE_ITEM_ACTIVATED, &GUIController::handleTreeItemActivated, this, treeId);
    mainFrame->Bind(wxEVT_TREE_SEL_CHANGED, &GUIController::handleTreeSelectionChanged, this, treeId);
    popupMenus->bindMenuCommands();
    // The char hook reaches the frame before the focused control gets the key, so the tree cannot
    // swallow a shortcut first. The binding holds a bare pointer to the shortcuts object.
    mainFrame->Bind(wxEVT_CHAR_HOOK, &KeyboardShortcuts::handleCharHook, shortcuts.get());
    mainFrame->Bind(EVT_SYSTEM_HOTKEY, &GUIController::handleHotKey, this);
}

void GUIController::restoreFrameGeometry(const wxIcon& icon)
{
    mainFrame->SetIcon(icon);
    const int width = static_cast<int>(application->read(cfg::MainFrameWidth));
    const int height = static_cast<int>(application->read(cfg::MainFrameHeight));
    // Only the size changes: with wxSIZE_USE_EXISTING a coordinate of -1 keeps its present value,
    // and placeFrame sets the position afterwards. It centres by the frame's size, so the size has
    // to be restored first.
    mainFrame->SetSize(wxDefaultCoord, wxDefaultCoord, width, height, wxSIZE_USE_EXISTING);
    // The layout's sizer leaves the toolkit to take the frame's minimum from
    // its contents once more when the frame is first shown. A frame started
    // hidden holds the whole tree by then, and that minimum would be the
    // tree's full height. The minimum the layout gave at load is kept.
    mainFrame->SetMinSize(mainFrame->GetMinSize());
    mainFrame->SetTitle(kProductDisplayName);
    placeFrame();
    // The flag is added to the present style; setting it alone would drop the frame's border and
    // button styles.
    if (application->read(cfg::AlwaysOnTop))
        mainFrame->SetWindowStyleFlag(mainFrame->GetWindowStyleFlag() | wxSTAY_ON_TOP);
}

// A stored point that no display holds (a monitor removed since) is as
// good as none.
void GUIController::placeFrame()
{
    const int x = static_cast<int>(application->read(cfg::MainFrameX));
    const int y = static_cast<int>(application->read(cfg::MainFrameY));
    // A coordinate below 1 counts as not stored: (0, 300) centres the frame without asking for a
    // display. (2500, 300) is used if some display holds that point; with a single screen 1920
    // wide the frame is centred instead.
    if (x < 1 || y < 1 || wxDisplay::GetFromPoint(wxPoint(x, y)) == wxNOT_FOUND) {
        mainFrame->Centre(wxBOTH);
        return;
    }
    mainFrame->Move(x, y);
}

void GUIController::showInitialWindow()
{
    // Without a tray nothing could bring a hidden frame back.
    if (!trayPresence->frameMayStartHidden()) {
        mainFrame->Show(true);
        return;
    }
    // A minimized start wins over the AutoMinimize setting. With a tray and startMinimized false,
    // AutoMinimize alone decides: set, the frame stays hidden; clear, it shows.
    if (startMinimized) {
        mainFrame->Show(false);
        return;
    }
    mainFrame->Show(!application->read(cfg::AutoMinimize));
}

void GUIController::shutdown()
{
    if (shutDown)
        return;
    // Set before the teardown begins, so a second call, the destructor's included, returns at once
    // instead of using members already reset.
    shutDown = true;
    // The thread events go first, since their handlers use the message boxes, the statistics
    // window and others that are released below.
    threadEvents.reset();
    // Must come before hotKeyRegistrar is released, because registeredHotKeys was built on that
    // registrar.
    registeredHotKeys->unregisterAll();
    const wxPoint position = mainFrame->GetPosition();
    application->configWriteInt(cfg::MainFrameX.path, position.x, false);
    application->configWriteInt(cfg::MainFrameY.path, position.y, false);
    // The windows parented to the frame that the controller holds are held
    // by pointer and go here, before the frame, which would otherwise
    // delete them a second time.
    messageBoxes.reset();
    customLogViewer->stop();
    customLogViewer.reset();
    if (statisticsViewer) {
        // The close handler would destroy the window and clear the pointer itself. Unbinding it
        // leaves both to the lines below.
        statisticsViewer->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::handleStatisticsViewerClose, this);
        statisticsViewer->Destroy();
        statisticsViewer = nullptr;
    }
    hotKeyRegistrar.reset();
    trayPresence.reset();
    mainFrame->Destroy();
}

bool GUIController::endModalWindows(std::function<void()> resume)
{
    return modalWindows->endAll(std::move(resume));
}

void GUIController::handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection)
{
    serverDeviceTree->applyConnectionEvent(connection);
    // Without Skip the event would end here, and handlers bound elsewhere for the same id would
    // not see it.
    event.Skip();
}

void GUIController::handleDeviceEvent(wxThreadEvent& event, const DeviceEvent& device)
{
    serverDeviceTree->applyDeviceEvent(device);
    event.Skip();
}

void GUIController::handleShowMainFrame()
{
    // Covers both a hidden and an iconized frame: it is shown, then restored, and only then raised
    // and given the focus.
    mainFrame->Show(true);
    mainFrame->Iconize(false);
    mainFrame->Raise();
    mainFrame->SetFocus();
}

void GUIController::handleSetTreeRootLabel(const wxString& label)
{
    serverDeviceTree->setRootLabel(label);
}

void GUIController::handleHideMainFrame()
{
    mainFrame->Show(false);
}

void GUIController::handleDisplaySingleMessageBox(const MessageBoxEvent& message)
{
    messageBoxes->handleDisplaySingleMessageBox(message);
}

void GUIController::handleDisplayCoalescableMessageBox(const MessageBoxEvent& message)
{
    messageBoxes->handleDisplayCoalescableMessageBox(message);
}

void GUIController::handleRequestDevicePassword(const RequestDevicePasswordPayload& request)
{
    actions->requestDevicePassword(request);
}

void GUIController::handleShowAbout()
{
    // Nothing is called on the object: it does its work while being built and is gone when this
    // handler returns. The ignore list and server administration dialogs below are used the same
    // way.
    AboutController about(mainFrame, application);
}

// One statistics window at a time; a second request leaves it as it is.
void GUIController::handleShowStatistics()
{
    if (statisticsViewer)
        return;
    // The frame owns the window as its parent; the pointer here only tracks it. The ping interval
    // is passed once, so a changed setting reaches the next window opened, not this one.
    statisticsViewer = new StatisticsViewer(mainFrame, static_cast<int>(application->read(cfg::PingInterval)));
    statisticsViewer->Bind(wxEVT_CLOSE_WINDOW, &GUIController::handleStatisticsViewerClose, this);
    statisticsViewer->Show();
}

void GUIController::handleStatisticsViewerClose(wxCloseEvent&)
{
    statisticsViewer->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::handleStatisticsViewerClose, this);
    // Destroy instead of delete, because the window is still handling its own close event.
    // Clearing the pointer afterwards lets the next request open a new window.
    statisticsViewer->Destroy();
    statisticsViewer = nullptr;
}

void GUIController::handleRegisterHotKeysEvent()
{
    registeredHotKeys->registerHotKeys(*application);
}

void GUIController::handleHotKey(wxKeyEvent& event)
{
    registeredHotKeys->handleHotKey(event);
}

void GUIController::handleShowManageIgnores(const AddressConnIdStringPayload& request)
{
    ManageIgnoresDialogController dialog(mainFrame, request.connectionId);
}

void GUIController::handleStartServerAdmin(const StartServerAdminPayload& admin)
{
    ServerAdminController dialog(mainFrame, admin.data(), admin.size(), admin.connectionId, admin.serverName);
}

void GUIController::handleMainFrameSize(wxSizeEvent& event)
{
    // The event is not skipped, so the frame's default size handling, which would lay out its
    // contents, does not run; it is done here instead.
    mainFrame->Layout();
    application->configWriteInt(cfg::MainFrameWidth.path, event.GetSize().GetWidth(), false);
    application->configWriteInt(cfg::MainFrameHeight.path, event.GetSize().GetHeight(), false);
}

// The close box hides the frame to the tray; only the exit request ends
// the program.
void GUIController::handleMainFrameClose(wxCloseEvent& event)
{
    // A close that cannot be refused is left to the toolkit's own handling.
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    // The close is already vetoed, so with another outcome the frame simply stays open.
    if (trayPresence->mainFrameClosed() == TrayPresence::CloseOutcome::HideToTray)
        mainFrame->Hide();
}

void GUIController::handleTreeItemRightClick(wxTreeEvent& event)
{
    showContextMenuForItem(event.GetItem());
}

void GUIController::showContextMenuForItem(const wxTreeItemId& item)
{
    // The menu's own loop runs until the person closes it; none opens once
    // the program is ending.
    const ModalWindows::Scope menuOpen(*modalWindows);
    if (!item.IsOk() || menuOpen.refused())
        return;
    // Selected before the menu opens, because device commands act on the tree's selection and not
    // on an item handed to them.
    treeCtrl->SelectItem(item, true);
    if (item == serverDeviceTree->root()) {
        popupMenus->showRootMenu();
        return;
    }
    // Copies: the menu's commands run the event loop, in which the item's
    // data may be replaced.
    if (const ConnectionTreeItemData* server = serverDeviceTree->connectionData(item)) {
        const ConnectionTreeItemData copy(*server);
        popupMenus->showServerMenu(copy);
    } else if (const DeviceTreeItemData* device = serverDeviceTree->deviceData(item)) {
        const DeviceTreeItemData copy(*device);
        popupMenus->showDeviceMenu(copy);
    }
}

void GUIController::handleTreeItemCollapsed(wxTreeEvent& event)
{
    serverDeviceTree->onItemCollapsed(event);
}

void GUIController::handleTreeItemActivated(wxTreeEvent&)
{
    // Activating a server or the root does nothing here. For a device the whole selection is
    // toggled, and this focused device sets the direction.
    if (serverDeviceTree->deviceData(treeCtrl->GetFocusedItem()))
        actions->toggleUseSelectedDevices();
}

void GUIController::handleTreeSelectionChanged(wxTreeEvent&)
{
    serverDeviceTree->onSelectionChanged();
}

int GUIController::askYesNo(const wxString& text, long style)
{
    // The answer is reduced to two values: a box that is cancelled, if style allows it, counts as
    // wxNO.
    return wxMessageBox(text, kProductDisplayName, style | wxYES_NO, nullptr) == wxYES ? wxYES : wxNO;
}

// On cancel the answer is left untouched, so callers must test the result first. An empty password
// confirmed with OK still returns true. The answer pointer must not be null.
bool GUIController::askPassword(const wxString& prompt, wxString* answer)
{
    wxPasswordEntryDialog dialog(nullptr, prompt, kProductDisplayName, wxString(), wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    *answer = dialog.GetValue();
    return true;
}
