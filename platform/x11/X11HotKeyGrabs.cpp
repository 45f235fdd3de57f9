/*
 * Turns modifier flags and virtual-key codes into X key grabs on the root window, and arriving
 * KeyPress events back into the same terms. open() has to succeed first: it sets the connection,
 * the root window and the Num Lock mask the other methods use, and until then grabs fail and no
 * presses come back. X matches a grab's modifiers exactly, so a combination is grabbed once for
 * each state of the lock keys. The error handler's state is process-wide, so grabbing runs under a
 * mutex.
 */
#include "platform/x11/X11HotKeyGrabs.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

namespace platform {

namespace {
constexpr unsigned kAlt = 1;
constexpr unsigned kControl = 2;
constexpr unsigned kShift = 4;
constexpr unsigned kWindows = 8;

struct ModifierRow {
    unsigned flag;
    unsigned int mask;
};
const ModifierRow kModifiers[] = {
    {kAlt, Mod1Mask},
    {kControl, ControlMask},
    {kShift, ShiftMask},
    {kWindows, Mod4Mask},
};

// Virtual-key codes that name the same key as an X key symbol: the digits
// and letters ('0'-'9', 'A'-'Z'; a letter grabs its key, lower-case symbol)
// and the function keys F1-F24 (0x70-0x87).
KeySym keysymOf(int keyCode)
{
    if (keyCode >= '0' && keyCode <= '9')
        return XK_0 + (keyCode - '0');
    if (keyCode >= 'A' && keyCode <= 'Z')
        return XK_a + (keyCode - 'A');
    // The offset carries over: 0x74 gives XK_F1 + 4, which is F5.
    if (keyCode >= 0x70 && keyCode <= 0x87)
        return XK_F1 + (keyCode - 0x70);
    return NoSymbol;
}

int keyCodeOf(KeySym sym)
{
    if (sym >= XK_0 && sym <= XK_9)
        return '0' + static_cast<int>(sym - XK_0);
    if (sym >= XK_a && sym <= XK_z)
        return 'A' + static_cast<int>(sym - XK_a);
    if (sym >= XK_A && sym <= XK_Z)
        return 'A' + static_cast<int>(sym - XK_A);
    if (sym >= XK_F1 && sym <= XK_F24)
        return 0x70 + static_cast<int>(sym - XK_F1);
    return 0;
}

// Xlib reports a refused grab asynchronously, to one process-wide handler:
// the handler is ours only between a grab and the round trip after it, and
// notes only errors of our own connection.
std::mutex errorLock;
Display* watchedDisplay = nullptr;
bool grabRefused = false;
// BadAccess is the server's answer when another client holds the same key and mask. Returning lets
// the process go on, where Xlib's default handler would exit.
int noteError(Display* display, XErrorEvent* error)
{
    if (display == watchedDisplay && error->error_code == BadAccess)
        grabRefused = true;
    return 0;
}
} // namespace

X11HotKeyGrabs::~X11HotKeyGrabs()
{
    // The server drops a client's remaining grabs when its connection closes, so none need undoing
    // here.
    if (display)
        XCloseDisplay(display);
}

bool X11HotKeyGrabs::open()
{
    if (display)
        return true;
    display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    root = DefaultRootWindow(display);
    XModifierKeymap* map = XGetModifierMapping(display);
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    // The map holds eight rows of max_keypermod keycodes, one row per modifier bit. Num Lock found
    // in row 4 gives 1 << 4 = 16, which is Mod2Mask; if it is in no row, the mask stays 0.
    for (int mod = 0; map && numLock && mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == numLock)
                numLockMask = 1u << mod;
    if (map)
        XFreeModifiermap(map);
    XSelectInput(display, root, KeyPressMask);
    return true;
}

int X11HotKeyGrabs::fd() const
{
    return display ? ConnectionNumber(display) : -1;
}

std::vector<unsigned int> X11HotKeyGrabs::lockVariants() const
{
    // With Num Lock on 16 and LockMask 2, the variants are 0, 2, 16 and 18.
    std::vector<unsigned int> out = {0, LockMask};
    if (numLockMask) {
        out.push_back(numLockMask);
        out.push_back(numLockMask | LockMask);
    }
    return out;
}

bool X11HotKeyGrabs::toGrab(unsigned modifiers, int keyCode, Grab& out) const
{
    if (!display || (modifiers & ~(kAlt | kControl | kShift | kWindows)) != 0)
        return false;
    const KeySym sym = keysymOf(keyCode);
    // A symbol that no key of the current keyboard produces gives keycode 0. That must not reach
    // XGrabKey, where 0 is AnyKey and would grab the whole keyboard.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0)
        return false;
    out.keycode = code;
    out.mask = 0;
    for (const ModifierRow& row : kModifiers)
        if (modifiers & row.flag)
            out.mask |= row.mask;
    return true;
}

bool X11HotKeyGrabs::grabAllLockStates(const Grab& grab)
{
    std::lock_guard<std::mutex> hold(errorLock);
    // Errors of earlier requests reach the previous handler here, before they could count as a
    // refusal of this grab.
    XSync(display, False);
    watchedDisplay = display;
    grabRefused = false;
    XErrorHandler previous = XSetErrorHandler(noteError);
    for (unsigned int variant : lockVariants())
        XGrabKey(display, static_cast<int>(grab.keycode), grab.mask | variant, root, True, GrabModeAsync,
                 GrabModeAsync);
    // XGrabKey only queues a request; this round trip brings in any refusal while noteError is
    // still installed. False keeps queued key presses for takePresses().
    XSync(display, False);
    XSetErrorHandler(previous);
    watchedDisplay = nullptr;
    return !grabRefused;
}

void X11HotKeyGrabs::ungrabAllLockStates(const Grab& grab)
{
    for (unsigned int variant : lockVariants())
        XUngrabKey(display, static_cast<int>(grab.keycode), grab.mask | variant, root);
    XSync(display, False);
}

bool X11HotKeyGrabs::grab(unsigned modifiers, int keyCode)
{
    Grab g{};
    if (!toGrab(modifiers, keyCode, g))
        return false;
    if (grabAllLockStates(g))
        return true;
    // Some lock states may have been granted before one was refused: a
    // refused combination holds none of them.
    ungrabAllLockStates(g);
    return false;
}

void X11HotKeyGrabs::ungrab(unsigned modifiers, int keyCode)
{
    Grab g{};
    if (toGrab(modifiers, keyCode, g))
        ungrabAllLockStates(g);
}

std::vector<X11HotKeyGrabs::Press> X11HotKeyGrabs::takePresses()
{
    std::vector<Press> presses;
    // XPending keeps XNextEvent from blocking the caller's event loop.
    while (display && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress)
            continue;
        // Group 0, level 0 is the unshifted symbol, so Shift+A still reads as XK_a and yields 'A'.
        Press press{0, keyCodeOf(XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.xkey.keycode), 0, 0))};
        // Lock bits in the state match no row, so they never show in the reported modifiers.
        for (const ModifierRow& row : kModifiers)
            if (event.xkey.state & row.mask)
                press.modifiers |= row.flag;
        presses.push_back(press);
    }
    return presses;
}

} // namespace platform
