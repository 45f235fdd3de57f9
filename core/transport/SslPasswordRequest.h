#pragma once
// Asks the main thread for the password of a TLS client key: posts
// EVT_ID_GET_SSL_PASSWORD with the payload of a PasswordRendezvous, and waits
// until the handler has set the answer.
//
// The wait has no time limit while the user thinks, but it gives up when the
// caller's `abandoned` test turns true (the connection closes, the listener
// stops, the program shuts down), looking at it every PollInterval. The
// question may then still be queued or on screen, and its handler will write
// through the payload's pointers later: a rendezvous given up is therefore
// not destroyed but parked until its answer has come (or the process ends),
// so no late answer ever lands in freed memory or in a newer question.

#include <wx/string.h>

#include <chrono>
#include <functional>

class SslPasswordRequest {
public:
    enum class Outcome { Answered, Abandoned };

    static constexpr std::chrono::milliseconds PollInterval{100};

    // Answered: `answer` holds the text (empty when the user cancelled).
    // Abandoned: the test turned true first, or there is no application
    // object to ask; `answer` is left empty.
    static Outcome ask(const wxString& prompt, const std::function<bool()>& abandoned, wxString& answer);

    // Rendezvous given up and still waiting for their answer.
    static size_t parkedCount();
};
