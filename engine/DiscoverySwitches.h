#pragma once
// The discovery switches: automatic search, the reverse listener and the TLS
// reverse listener, flipped while the program runs. Each flip writes its key
// (so the change also holds at the next start) and tells the discovery
// services concerned to start or stop at once. Main thread.

class Application;
class wxEvtHandler;

class DiscoverySwitches {
public:
    // `target` receives the services' start and stop requests.
    DiscoverySwitches(Application& application, wxEvtHandler* target);

    // The automatic search's key counts as `def` while it is not stored.
    void flipAutoFind(bool def);
    void flipReverseLookup();
    void flipSslReverseLookup();
    void disableAutoFind();

private:
    Application& application;
    wxEvtHandler* target;
};
