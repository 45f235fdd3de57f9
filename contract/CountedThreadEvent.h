#pragma once
// A thread event that counts itself for as long as it exists: from its
// post, through the queue and its handlers, until the queue deletes it. A
// thread that may post without end (a server's flood) bounds what it leaves
// waiting for the main thread by the count, so that the work queued behind
// (the pipe's requests among it) is not held up.
//
//   auto waiting = std::make_shared<std::atomic<size_t>>(0);
//   if (*waiting < limit)
//       postCountedEvent<EVT_ID_SERVER_USE_DEVICE>(appObject(), payload, waiting);

#include "contract/ThreadEvents.h"

#include <wx/event.h>

#include <atomic>
#include <cstddef>
#include <memory>

class CountedThreadEvent : public wxThreadEvent {
public:
    using Count = std::shared_ptr<std::atomic<size_t>>;

    CountedThreadEvent(int id, Count count);
    CountedThreadEvent(const CountedThreadEvent& other);
    CountedThreadEvent& operator=(const CountedThreadEvent&) = delete;
    ~CountedThreadEvent() override;

    wxEvent* Clone() const override;

private:
    Count count;
};

template <int Id, class Value>
void postCountedEvent(wxEvtHandler* target, const Value& value, const CountedThreadEvent::Count& count)
{
    auto* event = new CountedThreadEvent(Id, count);
    thread_event_detail::carry<Id>(*event, value);
    wxQueueEvent(target, event);
}
