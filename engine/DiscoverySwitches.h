#pragma once
// The discovery switches: automatic search, the reverse listener and the TLS
// reverse listener, flipped while the program runs. Each flip writes its key
// (so the change also holds at the next start) and tells the discovery
// services concerned to start or stop at once. The part binds the requests
// itself (bindEvents); main thread.

#include "contract/EventBindings.h"

class Application;
class wxEvtHandler;

class DiscoverySwitches {
public:
    // `target` receives the services' start and stop requests.
    DiscoverySwitches(Application& application, wxEvtHandler* target);

    // Binds the four switches' requests (48, 60, 61, 10); main thread.
    void bindEvents();
    void unbindEvents();

    // The automatic search's key counts as on while it is not stored unless
    // the program was started without it.
    void flipAutoFind();
    void flipReverseLookup();
    void flipSslReverseLookup();
    void disableAutoFind();

private:
    Application& application;
    wxEvtHandler* target;
    EventBindings events;
};
