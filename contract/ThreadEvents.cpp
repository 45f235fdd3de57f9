/*
 * Looks up event ids by number and builds untyped events for the target's queue, which takes
 * ownership of each. The read checks of the typed templates report their mismatches here through
 * wxWidgets assertions.
 */
#include "contract/ThreadEvents.h"

#include <wx/debug.h>

#include <algorithm>

const EventIdInfo* eventIdInfo(int id)
{
    const EventIdInfo* end = std::end(kEventIds);
    const EventIdInfo* row =
        std::lower_bound(std::begin(kEventIds), end, id, [](const EventIdInfo& r, int n) { return r.id < n; });
    // With rows 5 and 8, a search for 6 stops at 8 and one for 9 at the end; neither is a match,
    // so both tests are needed.
    return row != end && row->id == id ? row : nullptr;
}

const char* eventIdName(int id)
{
    const EventIdInfo* row = eventIdInfo(id);
    return row ? row->name : nullptr;
}

const char* eventPayloadClass(int id)
{
    const EventIdInfo* row = eventIdInfo(id);
    return row ? row->payloadClass : nullptr;
}

void postThreadEvent(wxEvtHandler* target, int id)
{
    wxQueueEvent(target, new wxThreadEvent(wxEVT_THREAD, id));
}

void postThreadEventInt(wxEvtHandler* target, int id, int value)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetInt(value);
    wxQueueEvent(target, event);
}

void postThreadEventString(wxEvtHandler* target, int id, const wxString& text)
{
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetString(text);
    wxQueueEvent(target, event);
}

namespace thread_event_detail {
void reportPayloadMismatch(int id)
{
    wxFAIL_MSG(wxString::Format("thread event %d carries a payload of another class", id));
}

bool idMatches(const wxThreadEvent& event, int id)
{
    if (event.GetId() == id)
        return true;
    // The assertion may compile to nothing, so the result still has to say false.
    wxFAIL_MSG(wxString::Format("thread event %d read as event %d", event.GetId(), id));
    return false;
}
} // namespace thread_event_detail
