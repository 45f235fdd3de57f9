#pragma once
// System-wide hot keys on X11: key grabs on the root window of a display
// connection of its own, in the system's terms of modifier flags (Alt 1,
// Control 2, Shift 4, Windows key 8) and virtual-key codes. A grab holds
// whatever the lock keys (Caps Lock, Num Lock) are, and one that another
// client holds already is refused, not taken over. Presses are read from
// the connection when its descriptor is readable; the caller watches that
// descriptor from its own event loop, so presses arrive on the caller's
// thread.

#include <vector>

// Xlib's Display, declared as Xlib does so that this header needs no Xlib.
struct _XDisplay;

namespace platform {

class X11HotKeyGrabs {
public:
    struct Press {
        unsigned modifiers;
        int keyCode;
    };

    X11HotKeyGrabs() = default;
    ~X11HotKeyGrabs();
    X11HotKeyGrabs(const X11HotKeyGrabs&) = delete;
    X11HotKeyGrabs& operator=(const X11HotKeyGrabs&) = delete;

    // Connects to the display the environment names; false when there is
    // none (no grab can be made then).
    bool open();
    bool isOpen() const { return display != nullptr; }
    // The connection's descriptor, to be watched for reading; -1 when closed.
    int fd() const;
    // False when the key has no key of this keyboard, when the modifiers
    // hold other bits than the four, or when another client holds the
    // combination.
    bool grab(unsigned modifiers, int keyCode);
    void ungrab(unsigned modifiers, int keyCode);
    // The presses of grabbed combinations that have arrived, oldest first.
    std::vector<Press> takePresses();

private:
    struct Grab {
        unsigned int keycode;
        unsigned int mask;
    };
    bool toGrab(unsigned modifiers, int keyCode, Grab& out) const;
    bool grabAllLockStates(const Grab& grab);
    void ungrabAllLockStates(const Grab& grab);
    std::vector<unsigned int> lockVariants() const;

    ::_XDisplay* display = nullptr;
    unsigned long root = 0;
    unsigned int numLockMask = 0;
};

} // namespace platform
