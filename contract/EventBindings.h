#pragma once
// The thread-event handlers of one object, bound on the application object
// for as long as the bindings live: the constructor binds a table of
// {id, member function} rows, in the table's order; reset() or the
// destructor unbinds exactly those. A row without a handler binds nothing.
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
#include <vector>

template <class Owner>
struct EventHandlerRow {
    int id;
    void (Owner::*handler)(wxThreadEvent&);
};

class EventBindings {
public:
    EventBindings() = default;
    // Binds every row of a table whose rows have `id` and `handler`; with no
    // application object nothing is bound (see bound()).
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
    using Unbind = std::function<void(wxEvtHandler&)>;

    template <class Owner, class Iterator>
    void bindAll(Owner* owner, Iterator first, Iterator last)
    {
        wxEvtHandler* app = appObject();
        if (!app)
            return;
        target = app;
        for (; first != last; ++first) {
            const auto handler = first->handler;
            const int id = first->id;
            if (!handler)
                continue;
            app->Bind(wxEVT_THREAD, handler, owner, id);
            unbinds.push_back([handler, owner, id](wxEvtHandler& on) { on.Unbind(wxEVT_THREAD, handler, owner, id); });
        }
    }

    wxEvtHandler* target = nullptr;
    std::vector<Unbind> unbinds;
};
