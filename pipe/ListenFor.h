#pragma once
// One pending wait of a pipe request for an outcome that shows later: a
// device coming into use or being released (address and connection id), or
// a server's list of reverse clients (keyed by the server serial).

#include <wx/object.h>
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ListenFor : public wxObject {
public:
    enum Kind : uint32_t { UntilInUse = 0, UntilReleased = 1 };

    uint32_t address = 0;
    uint16_t connectionId = 0;
    wxString key;
    wxString result;
    wxString reply{"FAILED"};
    bool done = false;
    std::mutex mutex;
    std::condition_variable condition;
    uint32_t kind = UntilInUse;
    bool keyed = false;
    // Set with done when the outcome will never come: the reply is `reply`.
    bool failed = false;

    void complete(bool failure = false)
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        failed = failure;
        condition.notify_all();
    }
};
