/*
 * Keeps one list entry per device, known by address and connection id together, in the order the
 * holds were made. A new hold goes to the back, so the first RefusedHere entry found from the
 * front has waited longest.
 */
#include "engine/AutoUseHolds.h"

#include <algorithm>

void AutoUseHolds::hold(uint32_t address, uint16_t connectionId, Reason reason)
{
    // Without this a repeated hold would leave two entries, and the older reason could still be
    // found.
    release(address, connectionId);
    entries.push_back({address, connectionId, reason});
}

void AutoUseHolds::release(uint32_t address, uint16_t connectionId)
{
    entries.remove_if(
        [&](const Entry& entry) { return entry.address == address && entry.connectionId == connectionId; });
}

bool AutoUseHolds::held(uint32_t address, uint16_t connectionId) const
{
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.address == address && entry.connectionId == connectionId;
    });
}

bool AutoUseHolds::takeRefusedHere(uint32_t* address, uint16_t* connectionId)
{
    auto waiting = std::find_if(entries.begin(), entries.end(),
                                [](const Entry& entry) { return entry.reason == Reason::RefusedHere; });
    if (waiting == entries.end())
        return false;
    *address = waiting->address;
    *connectionId = waiting->connectionId;
    // Both values are copied out first, because erasing ends the iterator's validity.
    entries.erase(waiting);
    return true;
}

void AutoUseHolds::forgetConnection(uint16_t connectionId)
{
    entries.remove_if([&](const Entry& entry) { return entry.connectionId == connectionId; });
}
