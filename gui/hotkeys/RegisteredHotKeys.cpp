/*
 * Keeps the registered hot keys in step with the stored entries and turns a press into a request
 * to use or stop using a device. registerHotKeys replaces the whole set through the registrar;
 * handleHotKey matches a later press against that set, resolves the stored serial to a connection
 * id and posts the device's address with it. The registrar is held by reference and must outlive
 * this object, whose destructor still calls it.
 */
#include "gui/hotkeys/RegisteredHotKeys.h"

#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "gui/hotkeys/HotKeyEntry.h"
#include "payloads/QualifiedAddressPayload.h"

#include <wx/event.h>
#include <wx/log.h>

wxDEFINE_EVENT(EVT_SYSTEM_HOTKEY, wxKeyEvent);

namespace {

// Packs the modifiers into the bit mask that the stored combinations are compared with: Ctrl is 2
// and Shift 4, so Ctrl+Shift gives 6.
unsigned pressedFlags(const wxKeyEvent& event)
{
    return (event.AltDown() ? 1u : 0u) | (event.ControlDown() ? 2u : 0u) | (event.ShiftDown() ? 4u : 0u) |
        (event.MetaDown() ? 8u : 0u);
}
} // namespace

RegisteredHotKeys::RegisteredHotKeys(HotKeyRegistrar& registrar, FindServer findServer)
    : registrar(registrar), findServer(std::move(findServer))
{ }

RegisteredHotKeys::~RegisteredHotKeys()
{
    unregisterAll();
}

void RegisteredHotKeys::unregisterAll()
{
    for (const RegisteredHotKey& key : keys)
        registrar.unregisterHotKey(key.id);
    keys.clear();
}

void RegisteredHotKeys::registerHotKeys(Application& application)
{
    unregisterAll();
    int nextId = 0;
    for (const HotKeyEntry& entry : readHotKeyEntries(application.read(cfg::HotKeys))) {
        const unsigned modifiers = static_cast<unsigned>(entry.modifiers);
        if (!registrar.registerHotKey(nextId, modifiers, entry.keyCode)) {
            wxLogMessage("Failed to register Hot key for server %s address %u", entry.server,
                         static_cast<unsigned>(entry.address));
            continue;
        }
        keys.push_back({nextId, entry.use, entry.server, entry.address, modifiers, entry.keyCode});
        // Advances only after a success, so a refused entry's id is offered to the next entry and
        // the ids run from 0 without gaps.
        ++nextId;
    }
}

void RegisteredHotKeys::handleHotKey(const wxKeyEvent& event)
{
    const unsigned flags = pressedFlags(event);
    for (const RegisteredHotKey& key : keys) {
        // The whole mask must be equal: Ctrl+Shift+3 does not match Ctrl+3. The first match ends
        // the search, even if its server is not found and nothing is posted.
        if (key.modifiers != flags || key.keyCode != event.GetKeyCode())
            continue;
        uint16_t connectionId = 0;
        if (!findServer || !findServer(key.server, connectionId))
            return;
        QualifiedAddressPayload device;
        device.address = key.address;
        device.connectionId = connectionId;
        if (key.use)
            postEvent<EVT_ID_USE_DEVICE>(appObject(), device);
        else
            postEvent<EVT_ID_STOP_USING_DEVICE>(appObject(), device);
        return;
    }
}
