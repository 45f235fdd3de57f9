#pragma once
// The service GUI: a windowed process without an engine of its own that
// mirrors a running service over the pipe. Its configuration operations are
// pipe requests to the service; once a second its polling thread fetches the
// service's client-state document and posts what changed as connection and
// device events; the requests its window posts are forwarded to the service.
//
// The toolkit's application object is given (ServiceGUIShape makes this the
// second base of it), so that the same object runs under a test's console
// application. Every thread event of the process is queued and bound there.

#include "contract/Application.h"
#include "contract/EventBindings.h"
#include "servicegui/ClientStateDifference.h"
#include "servicegui/ServiceRequestQueue.h"

#include <wx/defs.h>
#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class wxAppConsole;

class ServiceGUIApplication : public Application {
public:
    // One request to the service: true when a reply was read, otherwise the
    // error text says why.
    using RequestSender = std::function<bool(const wxString& request, wxString& reply, wxString& error)>;
    // Starts this program again elevated with the one switch; the result of
    // the start, which changes nothing.
    using Relauncher = std::function<bool(const wxString& parameters)>;

    // The caption of every notice of the service GUI.
    static const char* const kCaption;
    // Message-box styles of the notices: OK with an exclamation or an error icon.
    static constexpr int32_t kWarningStyle = wxOK | wxICON_EXCLAMATION;
    static constexpr int32_t kErrorStyle = wxOK | wxICON_ERROR;
    // The oldest service this GUI can drive.
    static constexpr long kOldestMajor = 3, kOldestMinor = 9, kOldestRevision = 7;

    explicit ServiceGUIApplication(wxAppConsole* toolkitApp);
    ~ServiceGUIApplication() override;

    // The start-up checks against the service; true leads to the event loop.
    bool onInit();
    // Builds the front end and starts polling; always true.
    bool startGUI();
    // Applies one reply of the client-state request (the polling thread):
    // posts what changed; false, with the notice and the exit handed to the
    // main thread, when the reply does not parse.
    bool parsePollingXml(const wxString& reply);
    // Ends the session: front end, forwarders, polling, then the relaunch the
    // window asked for, if any, and the end of the event loop.
    void exitAndRelaunch();
    bool relaunchRestartService();
    bool relaunchUninstallService();

    // The configuration and connection information: each one exchange, the
    // reads that tell a stored value from a default two (presence first).
    // Every call of Application.
#define APPLICATION_CALL(result, name, parameters) result name parameters override;
#include "contract/ApplicationCalls.def"
    bool sendServiceRequest(const wxString& request, wxString& reply) override;
    // Asks the service whether this user is one of its administrators.
    bool confirmAdministrator() override;

    // Seams for the tests and the program; set before onInit.
    RequestSender sender;
    Relauncher relauncher;
    // Ends the session once the exit path is done: the event loop's end.
    std::function<void()> endEventLoop;
    // How long the polling thread waits between two polls.
    std::chrono::milliseconds pollInterval{1000};

    // Shows a notice to the person on the main thread and returns when it has
    // been seen. Here: the standard error stream; the windowed shape shows a
    // message box.
    virtual void showNotice(const wxString& text, int32_t style);

    bool polling() const
    {
        return pollThread.joinable();
    }

    // The end of the session (SIGHUP here; the windowed shape's session
    // manager too) ends the process at once with 0; a termination signal
    // (SIGTERM) ends the session through its exit path.
    void installEndSessionHandler();
    static void endAtOnce();

private:
    bool send(const wxString& request, wxString& reply, wxString& error);
    bool send(const wxString& request, wxString& reply);
    // The number at the start of the reply; 0 without one or without a reply.
    long numberReply(const wxString& request);
    // Whether the service's configuration holds the key.
    bool serviceHasKey(const wxString& key);
    bool checkServiceVersion();

    void bindEvents();
    void unbindEvents();
    void startPolling();
    void stopPollingAndJoin();
    void pollThreadRoutine();
    // Sleeps the interval; false when the exit path stopped polling meanwhile.
    bool waitBeforePoll();
    // The polling thread's end: the notice and the exit go to the main thread.
    void reportPollFailure(const wxString& text);
    // The one notice for a change the service refused this user.
    wxString administratorText();
    void tellAdministratorNeeded();
    // A forwarded request the service refused this user: a device's use or
    // release goes again as the plain command every user may send (none:
    // the request has no such command), on the queue's thread, as its reply
    // waits for the device; anything else is told.
    void answerRefusal(const wxString& plainCommand);
    // The queue's thread: one plain command, and the notice, through the
    // window, when the service refuses it too.
    void sendPlainCommandWaiting(const wxString& request);
    void postExitRequest();

    // The forwarder of every forwarded id: the payload of the id's class as
    // "EVT," and its XML.
    template <class Payload>
    void forwardSerialized(wxThreadEvent& event, const Payload& payload);
    void sendAutoFind(wxThreadEvent& event);
    void sendAutoUseAll(wxThreadEvent& event);
    void sendReverse(wxThreadEvent& event);
    void sendSSLReverse(wxThreadEvent& event);
    void sendPlainCommand(wxThreadEvent& event, const char* command);
    void listReverseClients(wxThreadEvent& event, const StringPayload& serial);
    void onExitRequest(const AppExitRequestPayload&);
    void handleInstallServiceRequest();
    void handleServiceLost(const MessageBoxEvent& notice);

    using Forwarder = EventHandlerRow<ServiceGUIApplication>;
    // The rows bound: a forwarder for each forwarded id of
    // contract/EventIds.def (pipe/ForwardedEventIds.h), then the window's
    // requests that go as plain commands or that this program answers
    // itself.
    template <size_t... Index>
    static std::vector<Forwarder> forwardedIdRows(std::index_sequence<Index...>);
    static std::vector<Forwarder> forwarderRows();

    wxAppConsole* const app;
    std::unique_ptr<Controller> ownedController;
    EventBindings forwarding;
    bool exiting = false;

    std::thread pollThread;
    std::atomic<bool> stopPolling{false};
    std::mutex pollMutex;
    std::condition_variable pollWake;
    // Touched by the polling thread alone (and by the destructor once it is
    // joined).
    ClientStateDifference stateDifference;
    ServiceRequestQueue plainCommands{[this](const wxString& request) { sendPlainCommandWaiting(request); }};
};
