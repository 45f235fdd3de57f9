/*
 * Collects copies of thread events in arrival order and answers lookups by scanning them for an
 * id. The pointers handed out lead into that store and stay valid until clear() or the recorder's
 * end.
 */
#include "tests/support/gui/EventRecorder.h"

#include "contract/ThreadEvents.h"
#include "tests/support/gui/GuiWait.h"

namespace testing_support {

EventRecorder::EventRecorder()
{
    appObject()->Bind(wxEVT_THREAD, &EventRecorder::record, this);
}

EventRecorder::~EventRecorder()
{
    appObject()->Unbind(wxEVT_THREAD, &EventRecorder::record, this);
}

void EventRecorder::record(wxThreadEvent& event)
{
    // The toolkit destroys a queued event after delivery, so a clone is kept.
    recorded.emplace_back(static_cast<wxThreadEvent*>(event.Clone()));
    event.Skip();
}

std::vector<const wxThreadEvent*> EventRecorder::withId(int id) const
{
    std::vector<const wxThreadEvent*> out;
    for (const auto& e : recorded)
        if (e->GetId() == id)
            out.push_back(e.get());
    return out;
}

std::size_t EventRecorder::count(int id) const
{
    return withId(id).size();
}

const wxThreadEvent* EventRecorder::last(int id) const
{
    const auto all = withId(id);
    return all.empty() ? nullptr : all.back();
}

bool EventRecorder::waitFor(int id, std::size_t n)
{
    // Events recorded earlier count too; clear() first to wait for new ones.
    return pumpUntil([&] { return count(id) >= n; });
}

} // namespace testing_support
