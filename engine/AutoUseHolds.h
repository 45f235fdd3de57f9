#pragma once
// Devices that automatic use leaves alone for now, because their last bind
// was refused: here, for want of a local address or by the driver (until a
// local address is freed), by the server with an error (until the retry is
// due) or otherwise by the server (until the connection closes or a bind of
// the device succeeds). A device the person asks for is still used; only the
// announcements' automatic use looks here. Main thread.

#include <cstdint>
#include <list>
#include <utility>

class AutoUseHolds {
public:
    enum class Reason { RefusedHere, RetryPending, RefusedByServer };

    // Holds the device for the reason, in place of any earlier one; a device
    // refused here goes behind the others that wait.
    void hold(uint32_t address, uint16_t connectionId, Reason reason);
    void release(uint32_t address, uint16_t connectionId);
    bool held(uint32_t address, uint16_t connectionId) const;
    // Takes the device refused here that has waited longest off the list;
    // false when none waits.
    bool takeRefusedHere(uint32_t* address, uint16_t* connectionId);
    // A closed connection's devices will not be announced again under it.
    void forgetConnection(uint16_t connectionId);
    bool empty() const { return entries.empty(); }

private:
    struct Entry {
        uint32_t address;
        uint16_t connectionId;
        Reason reason;
    };
    std::list<Entry> entries;
};
