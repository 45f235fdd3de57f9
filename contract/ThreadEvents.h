#pragma once
// Program-wide numbering of the work items that cross threads. The numbers are
// part of the external form (the pipe's "EVT" command carries them as
// "eventId"), so a number never changes meaning.

#include <wx/event.h>
#include <wx/any.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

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

// The carriers of the events that have no payload class: they name how the
// event carries what it carries, as the id table's payload column does.
class NoPayload;
class EventText;
class EventNumber;
class EventTextAndNumber;

// What an EventTextAndNumber event carries: its text and its integer.
struct NumberedText {
    wxString text;
    int number = 0;
};

// The payload classes, by name only: an event's declaration needs no more,
// and this layer links none of them.
#define EVENT_ID(name, number, payload) class payload;
#include "contract/EventIds.def"

namespace thread_event_detail {
// How a declared payload travels in the wxThreadEvent, and the type that
// posting takes and handlers receive.
enum class Carriage { Nothing, Text, Number, TextAndNumber, Any };

template <Carriage How, class CarriedValue>
struct CarriedAs {
    static constexpr Carriage carriage = How;
    using Value = CarriedValue;
};

template <class Declared>
struct Carrier : CarriedAs<Carriage::Any, Declared> { };
template <>
struct Carrier<NoPayload> : CarriedAs<Carriage::Nothing, void> { };
template <>
struct Carrier<EventText> : CarriedAs<Carriage::Text, wxString> { };
template <>
struct Carrier<EventNumber> : CarriedAs<Carriage::Number, int> { };
template <>
struct Carrier<EventTextAndNumber> : CarriedAs<Carriage::TextAndNumber, NumberedText> { };
} // namespace thread_event_detail

// The declaration of one thread event: its id and the payload it carries,
// from the id's row. Only an id of the table has one, so posting, binding or
// reading a number that names nothing does not compile either.
template <int Id>
struct ThreadEventDeclaration;
#define EVENT_ID(name, number, payload)                                                                                \
    template <>                                                                                                        \
    struct ThreadEventDeclaration<number> {                                                                            \
        using Declared = payload;                                                                                      \
    };
#include "contract/EventIds.def"

// What an event of the id carries: its payload class, wxString, int,
// NumberedText, or void for nothing.
template <int Id>
using EventPayload = typename thread_event_detail::Carrier<typename ThreadEventDeclaration<Id>::Declared>::Value;

template <int Id>
inline constexpr thread_event_detail::Carriage kEventCarriage =
    thread_event_detail::Carrier<typename ThreadEventDeclaration<Id>::Declared>::carriage;

// One row of the id table: what the pipe's "EVT" command and the logs need
// to know of an id.
struct EventIdInfo {
    int id;
    const char* name;
    // The payload class the handlers read, by name; nullptr for none.
    const char* payloadClass;
};

inline constexpr EventIdInfo kEventIds[] = {
#define EVENT_ID(name, number, payload)                                                                                \
    {number, #name,                                                                                                    \
     thread_event_detail::Carrier<payload>::carriage == thread_event_detail::Carriage::Any ? #payload : nullptr},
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

// Untyped posting, by a number known only at run time: the pipe's "EVT"
// injector and the tests that post what no declaration allows. Everything
// else posts through postEvent below. The event is built here, handed to the
// target's queue and delivered later on the main thread; posting never waits
// and never runs a handler inline. The target is the application object.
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

// --- typed events ------------------------------------------------------------
//
// Every post, delivery and read of a thread event goes through its id's
// declaration, so that a payload of another type than the id's row declares
// does not compile:
//
//   postEvent<EVT_ID_USE_DEVICE>(appObject(), QualifiedAddressPayload(address, connectionId));
//   postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), connectionId);   // EventNumber: an integer
//   postEvent<EVT_ID_SHUTDOWN>(appObject());                         // NoPayload
//
// Handlers are bound with onEvent<Id> (contract/EventBindings.h) and receive
// the payload already read; readEvent<Id> reads one where a handler takes the
// event itself. A payload posted by number (the pipe's "EVT") is still
// checked as it is read, since that path can carry any class.

namespace thread_event_detail {
template <int Id, class Value>
void carry(wxThreadEvent& event, const Value& value)
{
    constexpr Carriage carriage = kEventCarriage<Id>;
    static_assert(carriage != Carriage::Nothing, "this event carries nothing: post it without a payload");
    if constexpr (carriage == Carriage::Any) {
        static_assert(std::is_same_v<Value, EventPayload<Id>>, "the payload is not the class the id declares");
        event.SetPayload(value);
    } else if constexpr (carriage == Carriage::Text) {
        static_assert(std::is_convertible_v<const Value&, wxString>, "the id declares a text (EventText)");
        event.SetString(value);
    } else if constexpr (carriage == Carriage::Number) {
        static_assert(std::is_integral_v<Value> || std::is_enum_v<Value>, "the id declares an integer (EventNumber)");
        event.SetInt(static_cast<int>(value));
    } else {
        static_assert(std::is_same_v<Value, NumberedText>, "the id declares a text and an integer (NumberedText)");
        event.SetString(value.text);
        event.SetInt(value.number);
    }
}

template <int Id>
void checkCarriesNothing()
{
    static_assert(kEventCarriage<Id> == Carriage::Nothing, "this event carries a payload: post it with one");
}

bool idMatches(const wxThreadEvent& event, int id);
} // namespace thread_event_detail

// A new event of the id, for a poster that queues it itself later
// (engine/DelayedEventPoster) or counts it (CountedThreadEvent).
template <int Id>
std::unique_ptr<wxThreadEvent> makeEvent()
{
    thread_event_detail::checkCarriesNothing<Id>();
    return std::make_unique<wxThreadEvent>(wxEVT_THREAD, Id);
}

template <int Id, class Value>
std::unique_ptr<wxThreadEvent> makeEvent(const Value& value)
{
    auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, Id);
    thread_event_detail::carry<Id>(*event, value);
    return event;
}

template <int Id>
void postEvent(wxEvtHandler* target)
{
    wxQueueEvent(target, makeEvent<Id>().release());
}

template <int Id, class Value>
void postEvent(wxEvtHandler* target, const Value& value)
{
    wxQueueEvent(target, makeEvent<Id>(value).release());
}

// Delivering now: for a request made on the main thread that would otherwise
// wait in the queue behind the work that made it. The handlers bound for the
// id run, in their usual order, before this returns; main thread only, and
// never while a lock is held that a handler may take.
template <int Id, class Value>
void deliverEvent(wxEvtHandler* target, const Value& value)
{
    wxThreadEvent event(wxEVT_THREAD, Id);
    thread_event_detail::carry<Id>(event, value);
    target->ProcessEvent(event);
}

// Copies out what an event of the id carries. False, logged through the
// assertion channel, when the event is of another id or carries another
// class than the id declares (possible only for an event posted by number).
template <int Id>
bool readEvent(const wxThreadEvent& event, EventPayload<Id>& out)
{
    using thread_event_detail::Carriage;
    constexpr Carriage carriage = kEventCarriage<Id>;
    static_assert(carriage != Carriage::Nothing, "this event carries nothing to read");
    if (!thread_event_detail::idMatches(event, Id))
        return false;
    if constexpr (carriage == Carriage::Any) {
        return readEventPayload(event, out);
    } else if constexpr (carriage == Carriage::Text) {
        out = event.GetString();
    } else if constexpr (carriage == Carriage::Number) {
        out = event.GetInt();
    } else {
        out.text = event.GetString();
        out.number = event.GetInt();
    }
    return true;
}
