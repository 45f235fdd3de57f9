/*
 * Counts the uses of the driver link, so that store() can wait for the last to end.
 */
#include "core/session/DriverSlot.h"

DriverSlot::Use::~Use()
{
    if (slot)
        slot->endUse();
}

DriverSlot::Use DriverSlot::use()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!link)
        return Use();
    ++uses;
    return Use(this, link);
}

void DriverSlot::endUse()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (--uses == 0)
        usesEnded.notify_all();
}

void DriverSlot::store(DriverLinkPort* next)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Emptied before the wait, so no new use starts and the count can only fall.
    link = nullptr;
    usesEnded.wait(lock, [this] { return uses == 0; });
    link = next;
}
