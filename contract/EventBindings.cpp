#include "contract/EventBindings.h"

#include <utility>

EventBindings::EventBindings(EventBindings&& other) noexcept
    : target(std::exchange(other.target, nullptr)), unbinds(std::move(other.unbinds))
{
    other.unbinds.clear();
}

EventBindings& EventBindings::operator=(EventBindings&& other) noexcept
{
    if (this != &other) {
        reset();
        target = std::exchange(other.target, nullptr);
        unbinds = std::move(other.unbinds);
        other.unbinds.clear();
    }
    return *this;
}

void EventBindings::reset()
{
    // An application object that is already gone took its bindings with it.
    if (target && target == appObject()) {
        for (const Unbind& unbind : unbinds)
            unbind(*target);
    }
    unbinds.clear();
    target = nullptr;
}
