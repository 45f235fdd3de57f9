/*
 * Every constructor adds one to the shared count and the destructor takes it off.
 */
#include "contract/CountedThreadEvent.h"

#include <utility>

CountedThreadEvent::CountedThreadEvent(int id, Count count) : wxThreadEvent(wxEVT_THREAD, id), count(std::move(count))
{
    // Plain `count` is the moved-from parameter, null here.
    ++*this->count;
}

CountedThreadEvent::CountedThreadEvent(const CountedThreadEvent& other) : wxThreadEvent(other), count(other.count)
{
    ++*count;
}

CountedThreadEvent::~CountedThreadEvent()
{
    --*count;
}

wxEvent* CountedThreadEvent::Clone() const
{
    return new CountedThreadEvent(*this);
}
