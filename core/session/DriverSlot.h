#pragma once
// The application's driver-link slot: empty until the driver link is loaded
// on the first request that needs it. Connections and protocol handlers keep
// a pointer to the slot, not to the link, and take a use of it at each call
// from their own threads.
//
// A use keeps the link from being destroyed while a thread is inside it: the
// owner empties the slot with store(nullptr), which returns only once every
// use taken before has ended, and may destroy the link from then on, whatever
// the other threads are doing. A use is short (one call into the link) and is
// never held while waiting for the thread that empties the slot.

#include "core/session/DriverLinkPort.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

class DriverSlot {
public:
    class Use {
    public:
        Use() = default;
        Use(Use&& other) noexcept : slot(other.slot), link(other.link)
        {
            other.slot = nullptr;
            other.link = nullptr;
        }
        Use& operator=(Use&&) = delete;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use();

        DriverLinkPort* operator->() const { return link; }
        DriverLinkPort* get() const { return link; }
        explicit operator bool() const { return link != nullptr; }

    private:
        friend class DriverSlot;
        Use(DriverSlot* slot, DriverLinkPort* link) : slot(slot), link(link) { }

        DriverSlot* slot = nullptr;
        DriverLinkPort* link = nullptr;
    };

    explicit DriverSlot(DriverLinkPort* link = nullptr) : link(link) { }
    DriverSlot(const DriverSlot&) = delete;
    DriverSlot& operator=(const DriverSlot&) = delete;

    // The link held now (an empty use when none is); any thread.
    Use use();
    // Puts a link in, or empties the slot with null. Returns once no use of
    // the link held before is left, so the caller may destroy that one. A
    // link replaced by another goes through the empty slot: uses taken
    // meanwhile find none.
    void store(DriverLinkPort* next);

private:
    void endUse();

    std::mutex mutex;
    std::condition_variable usesEnded;
    DriverLinkPort* link = nullptr;
    size_t uses = 0;
};

// The link of a slot that may itself be missing (tests without one).
inline DriverSlot::Use useDriver(DriverSlot* slot)
{
    return slot ? slot->use() : DriverSlot::Use();
}
