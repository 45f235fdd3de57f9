#pragma once
// Where the main window registers its system-wide hot keys: ids chosen by
// the caller, the system's modifier flags and virtual-key codes. A press of a
// registered combination reaches the window given at construction as an
// EVT_SYSTEM_HOTKEY key event with the hot key's id, key code and modifier
// state, on the main thread. (The toolkit's own wxEVT_HOTKEY exists only
// where it registers hot keys itself, which it does not on GTK.)

#include <wx/event.h>

wxDECLARE_EVENT(EVT_SYSTEM_HOTKEY, wxKeyEvent);

class HotKeyRegistrar {
public:
    virtual ~HotKeyRegistrar() = default;
    // False when the system refuses the combination (held elsewhere, or
    // registered here already).
    virtual bool registerHotKey(int id, unsigned modifiers, int keyCode) = 0;
    virtual void unregisterHotKey(int id) = 0;
};
