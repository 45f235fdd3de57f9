#pragma once
// Hot keys through X11 key grabs on the root window (the toolkit registers
// none on GTK). Presses are read when the display connection is readable,
// watched by the toolkit's event loop, and sent to the target window as
// wxEVT_HOTKEY events.

#include "gui/hotkeys/HotKeyRegistrar.h"
#include "platform/x11/X11HotKeyGrabs.h"

#include <map>
#include <memory>

class wxEventLoopSource;

class X11HotKeyRegistrar : public HotKeyRegistrar {
public:
    explicit X11HotKeyRegistrar(wxWindow* target);
    ~X11HotKeyRegistrar() override;
    X11HotKeyRegistrar(const X11HotKeyRegistrar&) = delete;
    X11HotKeyRegistrar& operator=(const X11HotKeyRegistrar&) = delete;

    bool registerHotKey(int id, unsigned modifiers, int keyCode) override;
    void unregisterHotKey(int id) override;
    // Sends the presses that have arrived to the target window.
    void deliverPresses();

private:
    struct Registered {
        unsigned modifiers;
        int keyCode;
    };
    class Watcher;
    bool watch();

    wxWindow* target;
    platform::X11HotKeyGrabs grabs;
    std::map<int, Registered> registered;
    std::unique_ptr<Watcher> watcher;
    wxEventLoopSource* source = nullptr;
};
