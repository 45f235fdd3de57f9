#pragma once
// The configuration store's lock. It is a leaf of the engine's lock order:
// code that holds the connection-state table may read configuration, but
// nothing is locked while this is held. It keeps count of the holds of the
// calling thread, so that the table's lock can check, in a debug build, that
// it is never taken under this one.

#include <mutex>

class ConfigMutex {
public:
    ConfigMutex() = default;
    ConfigMutex(const ConfigMutex&) = delete;
    ConfigMutex& operator=(const ConfigMutex&) = delete;

    void lock();
    void unlock();

    // Whether the calling thread holds some configuration lock now.
    static bool heldByThisThread();

private:
    std::mutex mutex;
};
