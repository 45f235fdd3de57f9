#pragma once
// The lookup service of the servers the user listed by hand in
// "/Settings/ManualHubs": comma-separated entries "%s:%d" of a host as it was
// given (foundation/HostPort.h) and a port, split at the last colon: an IPv6
// literal stands bare or in the brackets it was typed with. Every start and refresh hands one new transport per entry to
// the connection manager, which drops those whose server is already
// connected; stop has nothing to stop. Ports listed in "/General/SSLPort"
// get TLS.
//
// The first start happens about a second after construction, from the event
// loop (thread event 96), so that the rest of the application is up by then.
// Entries are added and removed with thread events 21 and 22, which rewrite
// the list. A comma is the list's separator, so a host holding one is
// refused.
//
// Threads: every handler runs on the main thread; the start-up thread only
// waits and queues event 96, and is joined by the destructor.

#include "core/discovery/LookupService.h"

#include <wx/string.h>

struct HostPort;
class HostPortPayload;

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class ManualLookupService : public LookupService {
public:
    static constexpr int StartupDelayMs = 1000;

    // One usable list entry.
    struct Entry {
        wxString text; // as listed: the connection's name
        wxString host; // as listed: an IPv6 literal bare or in its brackets
        int port = 0;
    };

    explicit ManualLookupService(Application* app);
    ~ManualLookupService() override;

    void unbindEvents() override;
    void start() override;
    void refresh() override;
    void stop() override;
    bool findsChosenServers() const override { return true; }

    void startManualHubs();
    void removeManualHub(const wxString& host, int port);

    // The usable entries of a list text, in order; entries without a port,
    // with a port that is not 1..65535, or in the rendezvous form are left
    // out.
    static std::vector<Entry> parseManualHubs(const wxString& list);
    // Reads one entry; false when it is not usable.
    static bool parseEntry(const wxString& text, Entry& out);
    // True when an element of the comma-separated list is exactly the port.
    static bool isSslPort(int port, const wxString& list);
    // False, with an error record, for a host that cannot stand in the list.
    static bool isListableHost(const wxString& host);
    // The server an add or remove names: its host with or without brackets
    // and a port of 1..65535 (logged when not).
    static bool readListedServer(const wxString& host, int port, HostPort& out);

private:
    static const EventHandlerRow<ManualLookupService> kBindings[];

    void addManualHub(wxThreadEvent& event, const HostPortPayload& payload);
    void handleStartEvent();
    void handleRemoveManualHub(wxThreadEvent& event, const HostPortPayload& payload);
    void announce(const wxString& host, int port, const wxString& name);
    void startupThreadRoutine();

    std::thread startupThread;
    std::mutex startupMutex;
    std::condition_variable startupCondition;
    bool cancelStartup = false;
    EventBindings events;
};
