/*
 * Keeps one process-wide list of armed faults and decides, call by call, whether one of them
 * strikes. Arming and clearing change the list under a mutex and keep an atomic flag in step with
 * it, which lets a lookup return early while nothing is armed.
 */
#include "platform/DeviceFaults.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {

namespace {
struct FaultTable {
    std::mutex mutex;
    std::vector<DeviceFault> faults;
    // Read without the lock on every request of the driver channel: with no
    // fault armed the hot path takes no lock at all.
    std::atomic<bool> armed{false};
};

FaultTable& table()
{
    static FaultTable instance;
    return instance;
}

bool matches(const DeviceFault& fault, DeviceCall call, uint32_t selector)
{
    return fault.call == call && (fault.selector == 0 || fault.selector == selector);
}
} // namespace

void injectDeviceFault(const DeviceFault& fault)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    table().faults.push_back(fault);
    table().armed.store(true);
}

void clearDeviceFaults()
{
    std::lock_guard<std::mutex> lock(table().mutex);
    table().faults.clear();
    table().armed.store(false);
}

// The first matching entry alone decides: while it still has calls to skip, a later match is not
// looked at. With skip 1 and count 2, call one passes, calls two and three hit, and the entry is
// then erased.
bool takeDeviceFault(DeviceCall call, uint32_t selector, DeviceFault* hit)
{
    if (!table().armed.load())
        return false;
    std::lock_guard<std::mutex> lock(table().mutex);
    auto& faults = table().faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (!matches(*it, call, selector))
            continue;
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        *hit = *it;
        // A negative count is never decremented, so such an entry stays until the table is
        // cleared.
        if (it->count > 0 && --it->count == 0) {
            faults.erase(it);
            table().armed.store(!faults.empty());
        }
        return true;
    }
    return false;
}

uint32_t injectedDeviceError(DeviceCall call, uint32_t selector)
{
    DeviceFault fault;
    return takeDeviceFault(call, selector, &fault) ? fault.error : 0;
}

} // namespace platform
