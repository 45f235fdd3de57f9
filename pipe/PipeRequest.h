#pragma once
// One pipe request, from the transport thread that sends it until its reply
// is final, and its one wait: first for the reply the main thread's command
// puts in place, then, for a command whose outcome shows later (a device
// coming into use or being released, a server's list of reverse clients
// under its serial), for that outcome, up to a limit. The request lives on
// the transport thread's stack for the whole exchange; the server reaches
// it only while it stands in the server's list of waiting requests.

#include "pipe/IPCReply.h"

#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Who sent a request, as the transport knows it from the peer credentials.
struct PipePeer {
    uint32_t uid = 0;
    // Whether the peer may change what the instance does (root, the pipe's
    // administrators' group, the instance's own uid).
    bool mayChangeState = true;
};

class PipeRequest {
public:
    // What a command's reply waits for; the numbers are the pipe harness's.
    enum Outcome : uint32_t { UntilInUse = 0, UntilReleased = 1, UntilKeyed = 2, NoOutcome = 3 };

    explicit PipeRequest(const PipePeer& peer) : peer(peer) { }
    PipeRequest(const PipeRequest&) = delete;
    PipeRequest& operator=(const PipeRequest&) = delete;

    // Set by the transport from the peer's credentials; read by the
    // dispatcher for the privileged commands.
    const PipePeer peer;

    // Main thread, inside the command (at most one per request): the
    // reply waits for the device's outcome, or for the answer under a key.
    void waitUntil(Outcome kind, uint32_t address, uint16_t connectionId);
    void waitForKey(const wxString& key);

    // Main thread, as the outcomes arrive.
    bool waitsForDevice(Outcome kind, uint32_t address, uint16_t connectionId) const;
    bool waitsForKey(const wxString& key) const;
    // The outcome is in; a failed one answers "FAILED", a keyed one its text.
    void settle(bool succeeded, const wxString& keyedText = wxString());

    // Main thread: puts the reply in place (swapped: a reply can be
    // megabytes); false when the request was answered already.
    bool answer(IPCReply& reply);
    // The server stops: a request not yet answered gets the text, and a
    // wait for an outcome ends at once with "FAILED".
    void stop(const wxString& text);

    // Transport thread: the reply the command gave, once it is in place.
    IPCReply awaitReply();
    // Transport thread, after awaitReply: the final text of a reply that
    // waits for an outcome (the reply itself when the outcome came, "FAILED"
    // when it failed, did not come within the limit or the server stopped).
    wxString awaitOutcome(const wxString& reply, std::chrono::milliseconds limit);
    bool waitsForOutcome() const { return outcome != NoOutcome; }

private:
    static constexpr const char* kFailed = "FAILED";

    mutable std::mutex mutex;
    std::condition_variable condition;
    IPCReply reply;
    bool answered = false;
    bool stopping = false;

    Outcome outcome = NoOutcome;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    wxString key;
    bool settled = false;
    bool failed = false;
    wxString keyedText;
};
