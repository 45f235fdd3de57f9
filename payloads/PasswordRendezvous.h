#pragma once
// The waiting side of a password question put to the main thread: the
// asking thread owns this object, posts the payload made by request() and
// blocks in wait(); the handler answers through answer() or cancel(). The
// flag is set under the mutex and tested in a loop, so an answer given
// before the asker starts to wait is not lost.

#include "payloads/GetPasswordPayload.h"

#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

class PasswordRendezvous {
public:
    PasswordRendezvous() = default;
    PasswordRendezvous(const PasswordRendezvous&) = delete;
    PasswordRendezvous& operator=(const PasswordRendezvous&) = delete;

    // The payload for EVT_ID_GET_SSL_PASSWORD, pointing at this rendezvous.
    GetPasswordPayload request(const wxString& prompt);
    // Blocks until an answer is set; gives it (empty when cancelled).
    wxString wait();
    // Waits at most the timeout; true, with the answer, when it has come.
    bool waitFor(std::chrono::milliseconds timeout, wxString& out);
    // The handler signals under the rendezvous lock, so an answer seen here
    // means the handler is done with this object.
    bool isAnswered();

    // Handler side: stores the text and releases the waiting thread. A
    // payload without a rendezvous is ignored.
    static void answer(const GetPasswordPayload& payload, const wxString& text);
    // The user gave no password: releases the waiter with the empty text.
    static void cancel(const GetPasswordPayload& payload);

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool answered = false;
    wxString answerText;
};
