#pragma once
// The tray shape's windows seen from the test's side of the display: the
// program's top-level windows found by their titles, and where its tree
// draws its rows, from the same tree built here on the same display.

#include "gui/GUIController.h"
#include "tests/gui/TreeEventBuilders.h"
#include "tests/support/TestSupport.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/GuiWait.h"

#include <wx/image.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace tray_windows {

using testing_support::InMemoryApplication;
using testing_support::pumpPending;
using testing_support::pumpUntil;

// The top-level window of another process, found by its title.
class ForeignWindow {
public:
    ForeignWindow() : display(XOpenDisplay(nullptr)) { }
    ~ForeignWindow()
    {
        if (display)
            XCloseDisplay(display);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    // The screen rectangle of the mapped window with that title; empty when none.
    wxRect find(const char* title)
    {
        const std::vector<wxRect> all = findAll(title);
        return all.empty() ? wxRect() : all.front();
    }
    // Every mapped window with that title, the lowest in the stack first.
    std::vector<wxRect> findAll(const char* title)
    {
        std::vector<wxRect> found;
        if (display)
            search(DefaultRootWindow(display), title, found);
        return found;
    }
    // The newest mapped window with that title other than `other`.
    wxRect findOther(const char* title, const wxRect& other)
    {
        const std::vector<wxRect> all = findAll(title);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (*it != other)
                return *it;
        return wxRect();
    }
    // How many windows are mapped on the screen's top level (a popped-up
    // menu is one more).
    int viewableTopLevels()
    {
        int viewable = 0;
        forChildren(DefaultRootWindow(display), [&](Window child) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable)
                ++viewable;
        });
        return viewable;
    }

    // The top-most mapped window of the screen's top level (a popped-up
    // menu while it is shown).
    wxRect topmost()
    {
        wxRect top;
        forChildren(DefaultRootWindow(display), [&](Window child) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable)
                top = wxRect(attributes.x, attributes.y, attributes.width, attributes.height);
        });
        return top;
    }

    // Asks each window with that title to close, as a window manager's
    // close button does; true when there was one.
    bool close(const char* title)
    {
        std::vector<Window> found;
        if (display)
            searchWindows(DefaultRootWindow(display), title, found);
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        for (Window window : found) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
        }
        XFlush(display);
        return !found.empty();
    }

private:
    template <class Visit>
    void forChildren(Window window, Visit visit)
    {
        Window rootOut;
        Window parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!display || !XQueryTree(display, window, &rootOut, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i)
            visit(children[i]);
        if (children)
            XFree(children);
    }

    void searchWindows(Window window, const char* title, std::vector<Window>& found)
    {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            if (std::strcmp(name, title) == 0)
                found.push_back(window);
            XFree(name);
        }
        forChildren(window, [&](Window child) { searchWindows(child, title, found); });
    }

    void search(Window window, const char* title, std::vector<wxRect>& found)
    {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, window, &name) && name) {
            const bool match = std::strcmp(name, title) == 0;
            XFree(name);
            if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
                int x = 0;
                int y = 0;
                Window child;
                XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
                found.emplace_back(x, y, attributes.width, attributes.height);
            }
        }
        forChildren(window, [&](Window child) { search(child, title, found); });
    }

    Display* display;
};

// Where the tray shape draws its rows: the same window built here from the
// same events, on the same display with the same fonts.
struct RowGeometry {
    wxRect root;     // the tree's root, relative to the frame
    wxRect server;   // the server's row
    wxRect device;   // the device's row, relative to the frame
    int normalRight; // right end of its label in the normal font
    int boldRight;   // the same label in bold
};

inline RowGeometry rowsOfTheSameTree(const wxString& serverName, const wxString& product)
{
    InMemoryApplication app;
    GUIController window("", &app, false);
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(),
                                       tree_test::connection(1, ConnectionEvent::StateConnected, serverName));
    for (uint32_t address : {1u, 2u})
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(),
                                       tree_test::device(1, address, wxString::Format("Widget %u", address)));
    pumpUntil([&] { return window.serverTree().findDeviceItem(1, 2).IsOk(); });
    wxTreeCtrl* tree = window.tree();
    const wxTreeItemId item = window.serverTree().findDeviceItem(1, 1);
    RowGeometry rows;
    // The tree fills the frame's client area, which has no decoration
    // without a window manager.
    const wxPoint treeInFrame = tree->GetPosition();
    wxRect text;
    tree->GetBoundingRect(window.serverTree().root(), rows.root, true);
    rows.root.Offset(treeInFrame);
    tree->GetBoundingRect(window.serverTree().findConnectionItemById(1), rows.server, true);
    rows.server.Offset(treeInFrame);
    tree->SetItemText(item, product + " " + translate("IN_USE_BY_YOU"));
    tree->GetBoundingRect(item, text, true);
    rows.device = text;
    rows.device.Offset(treeInFrame);
    rows.normalRight = rows.device.GetRight();
    tree->SetItemBold(item, true);
    tree->GetBoundingRect(item, text, true);
    rows.boldRight = text.GetRight() + treeInFrame.x;
    window.shutdown();
    pumpPending();
    return rows;
}

// The right-most column in the row band that is not the background at
// the window's right edge: where the label (or its highlight) ends.
inline int inkRight(const wxImage& screen, const wxRect& window, const wxRect& row)
{
    const int top = window.y + row.y + 2;
    const int bottom = window.y + row.GetBottom() - 2;
    const int backgroundX = window.GetRight() - 2;
    for (int x = backgroundX - 1; x > window.x; --x)
        for (int y = top; y <= bottom; ++y)
            if (screen.GetRed(x, y) != screen.GetRed(backgroundX, y) ||
                screen.GetGreen(x, y) != screen.GetGreen(backgroundX, y) ||
                screen.GetBlue(x, y) != screen.GetBlue(backgroundX, y))
                return x - window.x;
    return -1;
}

inline wxPoint centreOf(const wxRect& window, const wxRect& part)
{
    return window.GetPosition() + part.GetPosition() + wxPoint(part.width / 2, part.height / 2);
}

} // namespace tray_windows
