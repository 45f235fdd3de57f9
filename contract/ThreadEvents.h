#pragma once
// Program-wide numbering of the work items that cross threads. The numbers are
// part of the external form (the pipe's "EVT" command carries them as
// "eventId"), so a number never changes meaning.

#include <wx/event.h>
#include <wx/any.h>

#include <cstddef>
#include <iterator>
#include <string>

#include <wx/app.h>

// The application object on which every thread event is queued and bound.
// wxTheApp would cast it to the windowed application class, which the
// service's console application is not; this asks for the common base.
inline wxAppConsole* appObject()
{
    return wxAppConsole::GetInstance();
}

enum EventId : int {
#define EVENT_ID(name, number, payload) name = number,
#define EVENT_ID_ALIAS(name, target) name = target,
#include "contract/EventIds.def"
};

// One row of the id table: what the pipe's "EVT" command and the logs need
// to know of an id.
struct EventIdInfo {
    int id;
    const char* name;
    // The payload class the handlers read, by name; nullptr for none.
    const char* payloadClass;
};

inline constexpr EventIdInfo kEventIds[] = {
#define EVENT_ID(name, number, payload) {number, #name, payload},
#include "contract/EventIds.def"
};

namespace thread_event_detail {
constexpr bool ascending(const EventIdInfo* rows, size_t count)
{
    for (size_t i = 1; i < count; ++i)
        if (rows[i - 1].id >= rows[i].id)
            return false;
    return true;
}
} // namespace thread_event_detail

// The lookups search the table by number.
static_assert(thread_event_detail::ascending(kEventIds, std::size(kEventIds)),
              "the event ids stand in ascending order, each number once");

// The row of an id, for tables checked against this one as they compile;
// nullptr for a number that names nothing.
// The index of an id's row in kEventIds, std::size(kEventIds) for a number
// that names nothing. An index and direct subscripts, not a pointer or a
// reference to the row: the sanitizers check every pointer and reference
// taken, and the compiler cannot evaluate those checks at compile time.
constexpr size_t eventIdIndex(int id)
{
    for (size_t i = 0; i < std::size(kEventIds); ++i) {
        if (kEventIds[i].id == id)
            return i;
    }
    return std::size(kEventIds);
}

// Whether two payload class names are the same; nullptr (no payload) is
// the same only as nullptr.
constexpr bool samePayloadClass(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    for (; *a && *a == *b; ++a, ++b) { }
    return *a == *b;
}

// Whether the id names a row, and that row carries the payload class.
constexpr bool idCarries(int id, const char* payloadClass)
{
    const size_t index = eventIdIndex(id);
    return index < std::size(kEventIds) && samePayloadClass(kEventIds[index].payloadClass, payloadClass);
}

constexpr int EVT_ID_FIRST = kEventIds[0].id;
constexpr int EVT_ID_LAST = kEventIds[std::size(kEventIds) - 1].id;

// The row of an id, or nullptr for a number that names nothing.
const EventIdInfo* eventIdInfo(int id);
// The EVT_ID_ name of an id, or nullptr for a number that names nothing.
const char* eventIdName(int id);
// The name of the payload class the id's handlers read; nullptr for an id
// without a payload and for a number that names nothing.
const char* eventPayloadClass(int id);

// Posting: the event is built here, handed to the target's queue and
// delivered later on the main thread; posting never waits and never runs a
// handler inline. The target is the application object.
void postThreadEvent(wxEvtHandler* target, int id);
void postThreadEventInt(wxEvtHandler* target, int id, int value);
void postThreadEventString(wxEvtHandler* target, int id, const wxString& text);

template <class Payload>
void postThreadEventPayload(wxEvtHandler* target, int id, const Payload& payload)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetPayload(payload);
    wxQueueEvent(target, event);
}

// Delivering now: for a request made on the main thread that would otherwise
// wait in the queue behind the work that made it. The handlers bound for the
// id run, in their usual order, before this returns; main thread only, and
// never while a lock is held that a handler may take.
template <class Payload>
void deliverThreadEventPayload(wxEvtHandler* target, int id, const Payload& payload)
{
    wxThreadEvent event(wxEVT_THREAD, id);
    event.SetPayload(payload);
    target->ProcessEvent(event);
}

// Whether the event carries a payload of exactly this class. The pipe's "EVT"
// command can post any id with any serialisable payload, so handlers test
// before they read.
template <class Payload>
bool eventHasPayload(const wxThreadEvent& event);

// Copies the payload out when it is of the expected class; logs through the
// assertion channel and returns false otherwise.
template <class Payload>
bool readEventPayload(const wxThreadEvent& event, Payload& out);

namespace thread_event_detail {
// wxThreadEvent keeps its payload in a protected member; a member pointer
// taken through a derived class reaches it without copying the event.
struct PayloadAccess : wxThreadEvent {
    static const wxAny& payloadOf(const wxThreadEvent& event) { return event.*(&PayloadAccess::m_payload); }
};
void reportPayloadMismatch(int id);
} // namespace thread_event_detail

template <class Payload>
bool eventHasPayload(const wxThreadEvent& event)
{
    const wxAny& any = thread_event_detail::PayloadAccess::payloadOf(event);
    return !any.IsNull() && any.CheckType<Payload>();
}

template <class Payload>
bool readEventPayload(const wxThreadEvent& event, Payload& out)
{
    if (!eventHasPayload<Payload>(event)) {
        thread_event_detail::reportPayloadMismatch(event.GetId());
        return false;
    }
    out = event.GetPayload<Payload>();
    return true;
}
