#pragma once
// The meeting point of one pipe request: the pipe thread waits on it until
// the main thread has put the reply in place (and, for a waiting command,
// registered the wait in `listenFor`).

#include "pipe/IPCReply.h"

#include <wx/object.h>
#include <wx/string.h>

#include <condition_variable>
#include <mutex>

class ListenFor;

class SyncClass : public wxObject {
public:
    IPCReply reply;
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    ListenFor* listenFor = nullptr;
    // Set by the transport from the peer's credentials before the request
    // is queued; read by the dispatcher for the state-changing commands.
    bool peerMayChangeState = true;

    // Puts the reply in place and wakes the waiting pipe thread; a second
    // completion (the server stopping meanwhile) leaves the first reply.
    void complete(const wxString& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (done)
            return;
        reply = IPCReply::ofText(text);
        done = true;
        condition.notify_all();
    }
};
