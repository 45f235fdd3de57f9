#pragma once
// The thread events that the service GUI hands to the service with "EVT",
// as contract/EventIds.def gives their rows (EVENT_ID_FORWARDED), in the
// order of their numbers.

#include "contract/ThreadEvents.h"

#include <algorithm>
#include <iterator>

inline constexpr int kEvtForwardedIds[] = {
#define EVENT_ID(name, number, payload)
#define EVENT_ID_FORWARDED(name, number, payload) name,
#include "contract/EventIds.def"
};

inline bool isEvtForwardedId(int id)
{
    return std::find(std::begin(kEvtForwardedIds), std::end(kEvtForwardedIds), id) != std::end(kEvtForwardedIds);
}
