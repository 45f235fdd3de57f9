#pragma once
// The thread-event handlers of one object, bound on the application object
// for as long as the bindings live: the constructor binds a table of rows,
// in the table's order; reset() or the destructor unbinds exactly those. A
// row without a handler binds nothing.
//
// A row is made by onEvent<Id> from a member function that takes what the
// id's declaration says the event carries, so a handler of another payload
// does not compile; the payload is read (and checked, for what the pipe's
// "EVT" posts by number) before the handler runs, and a handler whose
// payload does not read is not called: the event passes on as if it were
// not bound there.
//
//   EventBindings bindings(this, {onEvent<EVT_ID_BIND_ACK>(&DeviceUse::bindAnswered),     // (const BindAckEvent&)
//                                 onEvent<EVT_ID_CLOSE_CONNECTION>(&Manager::close),      // (int)
//                                 onEvent<EVT_ID_SHUTDOWN>(&Owner::shutDown),             // ()
//                                 onEvent<EVT_ID_CONNECTION_EVENT>(&Owner::seen)});       // (wxThreadEvent&, const ConnectionEvent&)
//
// A handler that takes the wxThreadEvent too may Skip() it, so that the
// handlers bound before it see it as well. onAnyEvent binds a handler of the
// bare event for an id chosen at run time (a table of forwarded ids).
//
// Threads: the application object's handler tables are read by the main
// thread as it delivers events and are not locked, so bindings are made and
// reset on the main thread only (an owner's constructor, its stop, a
// handler). Resetting bindings that are already reset is a no-op on any
// thread.
//
// Order: a handler may run until the reset, so an owner resets before it
// takes apart what its handlers use; the destructor is the last resort for
// an owner that did not.

#include "contract/ThreadEvents.h"

#include <wx/event.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

template <class Owner>
struct EventHandlerRow {
    using Call = std::function<void(Owner&, wxThreadEvent&)>;

    EventHandlerRow() = default;
    EventHandlerRow(int id, Call call) : id(id), call(std::move(call)) { }
    // A bare handler, for an id chosen at run time: made by onAnyEvent only,
    // so that a table's rows are typed unless they say otherwise.
    explicit EventHandlerRow(int id, void (Owner::*handler)(wxThreadEvent&))
        : id(id),
          call(handler ? Call([handler](Owner& owner, wxThreadEvent& event) { (owner.*handler)(event); }) : Call())
    { }

    int id = 0;
    Call call;
};

namespace thread_event_detail {
template <int Id, class Argument>
constexpr void checkHandlerTakes()
{
    static_assert(std::is_same_v<std::decay_t<Argument>, EventPayload<Id>>,
                  "the handler takes another payload than the event's id declares");
    static_assert(std::is_same_v<Argument, EventPayload<Id>> || std::is_same_v<Argument, const EventPayload<Id>&>,
                  "a handler takes its payload by value or by const reference");
}
} // namespace thread_event_detail

// A handler of an event that carries nothing.
template <int Id, class Owner>
EventHandlerRow<Owner> onEvent(void (Owner::*handler)())
{
    thread_event_detail::checkCarriesNothing<Id>();
    return {Id, [handler](Owner& owner, wxThreadEvent&) { (owner.*handler)(); }};
}

// A handler of what the event carries; or, for an event that carries
// nothing, of the bare event (to Skip() it).
template <int Id, class Owner, class Argument>
EventHandlerRow<Owner> onEvent(void (Owner::*handler)(Argument))
{
    if constexpr (std::is_same_v<Argument, wxThreadEvent&>) {
        thread_event_detail::checkCarriesNothing<Id>();
        return {Id, [handler](Owner& owner, wxThreadEvent& event) { (owner.*handler)(event); }};
    } else {
        thread_event_detail::checkHandlerTakes<Id, Argument>();
        return {Id, [handler](Owner& owner, wxThreadEvent& event) {
                    EventPayload<Id> payload{};
                    if (readEvent<Id>(event, payload))
                        (owner.*handler)(payload);
                    else
                        event.Skip();
                }};
    }
}

// A handler of what the event carries that takes the event too (to Skip()
// it, or to tell the ids of one handler apart).
template <int Id, class Owner, class Argument>
EventHandlerRow<Owner> onEvent(void (Owner::*handler)(wxThreadEvent&, Argument))
{
    thread_event_detail::checkHandlerTakes<Id, Argument>();
    return {Id, [handler](Owner& owner, wxThreadEvent& event) {
                EventPayload<Id> payload{};
                if (readEvent<Id>(event, payload))
                    (owner.*handler)(event, payload);
                else
                    event.Skip();
            }};
}

// A handler of the bare event, for an id chosen at run time.
template <class Owner>
EventHandlerRow<Owner> onAnyEvent(int id, void (Owner::*handler)(wxThreadEvent&))
{
    return EventHandlerRow<Owner>(id, handler);
}

class EventBindings {
public:
    EventBindings() = default;
    // Binds every row of a table of EventHandlerRow; with no application
    // object nothing is bound (see bound()).
    template <class Owner, class Rows>
    EventBindings(Owner* owner, const Rows& rows)
    {
        bindAll(owner, std::begin(rows), std::end(rows));
    }
    template <class Owner>
    EventBindings(Owner* owner, std::initializer_list<EventHandlerRow<Owner>> rows)
    {
        bindAll(owner, rows.begin(), rows.end());
    }
    ~EventBindings() { reset(); }
    EventBindings(EventBindings&& other) noexcept;
    // Resets this object's own bindings first.
    EventBindings& operator=(EventBindings&& other) noexcept;
    EventBindings(const EventBindings&) = delete;
    EventBindings& operator=(const EventBindings&) = delete;

    void reset();
    bool bound() const { return target != nullptr; }

private:
    // The functor bound for one row. It is bound and unbound by reference:
    // the application object tells functors apart by the address of the one
    // given to Bind, so each lives at one place for as long as it is bound.
    struct Slot {
        int id;
        std::function<void(wxThreadEvent&)> call;
        void operator()(wxThreadEvent& event) const { call(event); }
    };

    template <class Owner, class Iterator>
    void bindAll(Owner* owner, Iterator first, Iterator last)
    {
        wxEvtHandler* app = appObject();
        if (!app)
            return;
        target = app;
        for (; first != last; ++first) {
            const EventHandlerRow<Owner>& row = *first;
            if (!row.call)
                continue;
            auto slot = std::make_unique<Slot>(
                Slot{row.id, [owner, call = row.call](wxThreadEvent& event) { call(*owner, event); }});
            app->Bind(wxEVT_THREAD, *slot, slot->id);
            slots.push_back(std::move(slot));
        }
    }

    wxEvtHandler* target = nullptr;
    std::vector<std::unique_ptr<Slot>> slots;
};
