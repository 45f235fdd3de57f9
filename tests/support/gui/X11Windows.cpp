/*
 * Finds windows by title in the X server's window tree and asks the window manager to close them.
 * Each request opens its own display connection, gathers the matches from the root down, then
 * sends one client message per match. A true result means that requests were sent, not that a
 * window has closed.
 */
#include "tests/support/gui/X11Windows.h"

#include <X11/Xlib.h>

#include <vector>

namespace testing_support::x11_windows {

namespace {
// Searches the whole tree, because a window manager may put a client window inside a frame, so
// that it is no direct child of the root.
void findByTitle(Display* display, Window window, const std::string& title, std::vector<Window>& found)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        XWindowAttributes attributes;
        if (title == name && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            found.push_back(window);
        XFree(name);
    }
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i)
        findByTitle(display, children[i], title, found);
    if (children)
        XFree(children);
}

void sendCloseRequest(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // from a pager or a task bar, as a person's request
    // Goes to the root window with these masks so that the window manager receives it;
    // xclient.window names the window to close.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}
} // namespace

bool askToClose(const std::string& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    std::vector<Window> found;
    findByTitle(display, DefaultRootWindow(display), title, found);
    for (Window window : found)
        sendCloseRequest(display, window);
    XFlush(display);
    XCloseDisplay(display);
    return !found.empty();
}

} // namespace testing_support::x11_windows
