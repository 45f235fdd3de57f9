/*
 * Keeps one time stamp per connection; asking again renews it. take() removes the entry whether or
 * not it is still valid.
 */
#include "admin/dialog/AdminRequests.h"

#include <map>

namespace {

using Clock = std::chrono::steady_clock;

std::map<int, Clock::time_point>& pending()
{
    static std::map<int, Clock::time_point> requests;
    return requests;
}

} // namespace

void AdminRequests::requested(int connectionId)
{
    pending()[connectionId] = Clock::now();
}

bool AdminRequests::take(int connectionId)
{
    auto found = pending().find(connectionId);
    if (found == pending().end())
        return false;
    // The steady clock keeps the age right when the system time is changed; exactly 120 seconds
    // still counts.
    const bool waiting = Clock::now() - found->second <= kValidFor;
    pending().erase(found);
    return waiting;
}
