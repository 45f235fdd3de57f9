#pragma once
// One pending wait of a pipe request for an outcome that shows later: a
// device coming into use (the driver has taken it, or the bind failed) or
// being released (address and connection id), or a server's list of reverse
// clients (keyed by the server serial).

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
    // Ended by an outcome that answers `reply` at once.
    bool failed = false;

    void complete(bool succeeded = true)
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        failed = !succeeded;
        condition.notify_all();
    }
};
