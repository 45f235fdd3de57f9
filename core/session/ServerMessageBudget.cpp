/*
 * Counts the bytes in use against a fixed cap with a lock-free compare-and-swap loop, so threads
 * can take and return bytes concurrently.
 */
#include "core/session/ServerMessageBudget.h"

ServerMessageBudget& ServerMessageBudget::process()
{
    static ServerMessageBudget budget(ProcessCap);
    return budget;
}

bool ServerMessageBudget::take(size_t bytes)
{
    size_t now = inUse.load();
    do {
        // Written as a subtraction because now + bytes could wrap around for a huge request and
        // seem to fit.
        if (bytes > cap || now > cap - bytes)
            return false;
    } while (!inUse.compare_exchange_weak(now, now + bytes));
    return true;
}

void ServerMessageBudget::giveBack(size_t bytes)
{
    inUse.fetch_sub(bytes);
}
