#pragma once
// Asks the main thread for the password of the TLS client key. The four
// pointers lead to the rendezvous of the waiting thread (see
// PasswordRendezvous), which blocks until the answer is set, so they stay
// valid while the handler runs; copies share them and never release them.

#include <wx/object.h>
#include <wx/string.h>

#include <condition_variable>
#include <mutex>

class GetPasswordPayload : public wxObject {
public:
    wxString prompt;
    std::mutex* mutex = nullptr;
    std::condition_variable* condition = nullptr;
    bool* answered = nullptr;
    wxString* answer = nullptr;
};
