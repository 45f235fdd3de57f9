#pragma once
// A way of learning about USB servers (multicast DNS, the configured list,
// reverse connections). Every server found becomes a new, unconnected
// transport handed to the connection manager with thread event 12; services
// are started, stopped and refreshed by name through thread event 20, which
// every service receives and passes on.

#include "contract/EventBindings.h"

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class Application;
class LookupStateControlEvent;
class Transport;

class LookupService : public wxEvtHandler {
public:
    LookupService(Application* app, const wxString& name, const wxString& description);
    // Does not stop a worker: the owner stops the service first. Removes the
    // control binding if unbindEvents was not called, so that no event can
    // reach a destroyed service.
    ~LookupService() override;
    LookupService(const LookupService&) = delete;
    LookupService& operator=(const LookupService&) = delete;

    // Removes this service's bindings from the application object; safe to
    // call more than once.
    virtual void unbindEvents();
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void refresh() = 0;
    // Whether the servers this service hands over are ones the user chose
    // (listed by hand, or connecting in because the user gave them this
    // client's address) rather than merely found on the network.
    virtual bool findsChosenServers() const { return false; }

    void handleLookupStateControl(wxThreadEvent& event, const LookupStateControlEvent& control);
    // Hands a new transport to the connection manager; from any thread.
    void postLookupStateChange(std::unique_ptr<Transport> transport, const wxString& text);

    const wxString& getName() const { return name; }
    const wxString& getDescription() const { return description; }
    bool isStopped() const { return stopped.load() != 0; }

protected:
    wxString name;
    Application* app;
    wxString description;
    std::atomic<int32_t> stopped{1};
    std::mutex controlMutex;
    std::thread workerThread;
    std::atomic<bool> stopRequested{false};

private:
    using Command = void (LookupService::*)();
    static const Command kCommands[];

    EventBindings control;
};
