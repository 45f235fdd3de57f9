/*
 * Moves and undoes bindings; the heap-held slots keep their addresses when the vector moves, so
 * Unbind still finds them.
 */
#include "contract/EventBindings.h"

#include <utility>

EventBindings::EventBindings(EventBindings&& other) noexcept
    : target(std::exchange(other.target, nullptr)), slots(std::move(other.slots))
{
    other.slots.clear();
}

EventBindings& EventBindings::operator=(EventBindings&& other) noexcept
{
    if (this != &other) {
        // Unbinds the old rows before their slots are replaced and freed.
        reset();
        target = std::exchange(other.target, nullptr);
        slots = std::move(other.slots);
        other.slots.clear();
    }
    return *this;
}

void EventBindings::reset()
{
    // An application object that is already gone took its bindings with it.
    if (target && target == appObject()) {
        for (const std::unique_ptr<Slot>& slot : slots)
            target->Unbind(wxEVT_THREAD, *slot, slot->id);
    }
    slots.clear();
    // A second reset finds nothing to do.
    target = nullptr;
}
