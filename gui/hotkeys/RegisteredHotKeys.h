#pragma once
// The main window's registered hot keys: registered from "/General/HotKeys"
// at start, again after the dialog has saved, all unregistered at shutdown;
// a press posts the use or stop of the stored device on the server that the
// tree shows under the stored serial.

#include "gui/hotkeys/HotKeyRegistrar.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <vector>

class Application;
class wxKeyEvent;

struct RegisteredHotKey {
    int id;
    bool use;
    wxString server;
    uint32_t address;
    unsigned modifiers;
    int keyCode;
};

class RegisteredHotKeys {
public:
    // The connection id of the tree's server item with this serial (without
    // regard to case); false when the tree has no such server.
    using FindServer = std::function<bool(const wxString& serial, uint16_t& connectionId)>;

    RegisteredHotKeys(HotKeyRegistrar& registrar, FindServer findServer);
    ~RegisteredHotKeys();
    RegisteredHotKeys(const RegisteredHotKeys&) = delete;
    RegisteredHotKeys& operator=(const RegisteredHotKeys&) = delete;

    // Unregisters the previous set, then registers every stored entry; a
    // refused one is logged and left out.
    void registerHotKeys(Application& application);
    void unregisterAll();
    // The press of an EVT_SYSTEM_HOTKEY event: posts 58 or 59 for the first
    // registered combination it matches whose server the tree shows.
    void handleHotKey(const wxKeyEvent& event);

    const std::vector<RegisteredHotKey>& registered() const { return keys; }

private:
    HotKeyRegistrar& registrar;
    FindServer findServer;
    std::vector<RegisteredHotKey> keys;
};
