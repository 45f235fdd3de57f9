#pragma once
// A thread event that counts itself for as long as it exists: from its
// post, through the queue and its handlers, until the queue deletes it. A
// thread that may post without end (a server's flood) bounds what it leaves
// waiting for the main thread by the count, so that the work queued behind
// (the pipe's requests among it) is not held up.
//
//   auto waiting = std::make_shared<std::atomic<size_t>>(0);
//   if (*waiting < limit)
//       postCountedThreadEventPayload(appObject(), id, payload, waiting);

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

template <class Payload>
void postCountedThreadEventPayload(wxEvtHandler* target, int id, const Payload& payload,
                                   const CountedThreadEvent::Count& count)
{
    auto* event = new CountedThreadEvent(id, count);
    event->SetPayload(payload);
    wxQueueEvent(target, event);
}
