#pragma once
// "Check for Updates...": asks the configured address for the newest client
// version and tells the user, in exactly one message box
// (EVT_ID_MESSAGE_BOX), whether this client is older. The request runs on a
// thread of this object so that the windows keep responding; a busy notice
// stands while it runs. Every wait of the request is bounded by the time-out,
// and so is the whole reading of the reply; the reply is read up to a cap.
// Nothing is downloaded or installed. Started and finished on the main
// thread; the destructor joins a running request.

#include <wx/event.h>
#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

class wxBusyInfo;

class UpdateCheck : public wxEvtHandler {
public:
    static constexpr int kDefaultTimeoutSeconds = 10;
    static constexpr std::size_t kBodyCap = 64 * 1024;

    enum class Outcome { UpdateAvailable, Latest, Error };

    explicit UpdateCheck(int timeoutSeconds = kDefaultTimeoutSeconds);
    ~UpdateCheck() override;
    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // Starts a check of `address` (plain HTTP). An address that does not
    // parse gives the error message and a log line at once. A click while a
    // check runs starts nothing: that check's message is still to come.
    // Returns whether a request was started.
    bool start(const wxString& address);
    bool running() const { return worker.joinable(); }

    // What a reply body says: the version between the first opening and the
    // first closing tag, compared with this client's.
    static Outcome judgeReply(const wxString& body);

private:
    struct Reply {
        bool received = false;
        std::string body;
    };

    static Reply fetch(const wxString& address, int timeoutSeconds);
    void finish(const Reply& reply);
    static void postOutcome(Outcome outcome);

    const int timeoutSeconds;
    std::unique_ptr<wxBusyInfo> busy;
    bool socketsInitialised = false;
    std::thread worker;
};
