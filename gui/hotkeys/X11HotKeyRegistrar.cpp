/*
 * Grabs key combinations from the X server and hands their presses to one window as
 * EVT_SYSTEM_HOTKEY events. The first registration opens the display connection and has the event
 * loop watch it; when it becomes readable, the watcher calls deliverPresses, which maps each press
 * back to its registered id.
 */
#include "gui/hotkeys/X11HotKeyRegistrar.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/log.h>
#include <wx/window.h>

class X11HotKeyRegistrar::Watcher : public wxEventLoopSourceHandler {
public:
    explicit Watcher(X11HotKeyRegistrar& owner) : owner(owner) { }
    void OnReadWaiting() override { owner.deliverPresses(); }
    void OnWriteWaiting() override { }
    void OnExceptionWaiting() override { }

private:
    X11HotKeyRegistrar& owner;
};

X11HotKeyRegistrar::X11HotKeyRegistrar(wxWindow* target) : target(target) { }

X11HotKeyRegistrar::~X11HotKeyRegistrar()
{
    for (const auto& [id, key] : registered)
        grabs.ungrab(key.modifiers, key.keyCode);
    // Deleted here, before the members are destroyed, because the source still refers to the
    // watcher and to the connection's descriptor.
    delete source;
}

bool X11HotKeyRegistrar::watch()
{
    // A non-null source marks the set-up as complete, so later registrations reuse it.
    if (source)
        return true;
    if (!grabs.open())
        return false;
    watcher = std::make_unique<Watcher>(*this);
    source = wxEventLoopBase::AddSourceForFD(grabs.fd(), watcher.get(), wxEVENT_SOURCE_INPUT);
    return source != nullptr;
}

bool X11HotKeyRegistrar::registerHotKey(int id, unsigned modifiers, int keyCode)
{
    if (registered.count(id) || !watch())
        return false;
    // One combination belongs to one id at most; this is what lets deliverPresses find a single id
    // for a press.
    for (const auto& [otherId, key] : registered)
        if (key.modifiers == modifiers && key.keyCode == keyCode)
            return false;
    if (!grabs.grab(modifiers, keyCode))
        return false;
    registered[id] = {modifiers, keyCode};
    return true;
}

void X11HotKeyRegistrar::unregisterHotKey(int id)
{
    const auto found = registered.find(id);
    if (found == registered.end())
        return;
    grabs.ungrab(found->second.modifiers, found->second.keyCode);
    registered.erase(found);
}

void X11HotKeyRegistrar::deliverPresses()
{
    for (const platform::X11HotKeyGrabs::Press& press : grabs.takePresses()) {
        int id = -1;
        for (const auto& [candidate, key] : registered)
            if (key.modifiers == press.modifiers && key.keyCode == press.keyCode)
                id = candidate;
        // A press whose combination is no longer registered finds no id and is dropped.
        if (id < 0 || !target)
            continue;
        wxKeyEvent event(EVT_SYSTEM_HOTKEY);
        event.SetId(id);
        event.SetEventObject(target);
        event.m_keyCode = press.keyCode;
        // The same bits as in registration, unpacked: modifiers 6 sets Ctrl and Shift. A receiver
        // can rebuild the mask from the event.
        event.m_altDown = (press.modifiers & 1) != 0;
        event.m_controlDown = (press.modifiers & 2) != 0;
        event.m_shiftDown = (press.modifiers & 4) != 0;
        event.m_metaDown = (press.modifiers & 8) != 0;
        // Handled synchronously: the target's handler returns before the next press is looked up.
        target->GetEventHandler()->ProcessEvent(event);
    }
}
