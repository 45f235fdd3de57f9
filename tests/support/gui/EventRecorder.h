#pragma once
// Records every thread event delivered to the application object, for the
// window tests that check what a window asked of the engine without one
// running. It lets each event pass on to the other handlers.

#include <wx/event.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace testing_support {

class EventRecorder {
public:
    EventRecorder();
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    // Events delivered so far, oldest first (copies, payloads included).
    const std::vector<std::unique_ptr<wxThreadEvent>>& events() const { return recorded; }
    std::vector<const wxThreadEvent*> withId(int id) const;
    std::size_t count(int id) const;
    // The latest event of the id, or nullptr.
    const wxThreadEvent* last(int id) const;
    // Delivers queued events until `n` of the id have arrived (one generous limit).
    bool waitFor(int id, std::size_t n = 1);
    void clear() { recorded.clear(); }

private:
    void record(wxThreadEvent& event);

    std::vector<std::unique_ptr<wxThreadEvent>> recorded;
};

} // namespace testing_support
