#include "engine/ConfigMutex.h"

namespace {
// Per thread, not per store: the order holds between every table and every
// store of the process.
thread_local int holdsOfThisThread = 0;
} // namespace

void ConfigMutex::lock()
{
    mutex.lock();
    ++holdsOfThisThread;
}

void ConfigMutex::unlock()
{
    --holdsOfThisThread;
    mutex.unlock();
}

bool ConfigMutex::heldByThisThread()
{
    return holdsOfThisThread > 0;
}
