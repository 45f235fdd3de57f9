#include "payloads/LookupStateChangePayload.h"

#include <mutex>

// Copies live on the poster's thread and on the main thread at once; the
// slot's lock keeps a take on one from meeting a peek on the other.
struct LookupStateChangePayload::Slot {
    std::mutex mutex;
    Transport* object = nullptr;
    Destroy destroy = nullptr;

    ~Slot()
    {
        if (object && destroy)
            destroy(object);
    }
};

LookupStateChangePayload::LookupStateChangePayload() : slot(std::make_shared<Slot>()) { }

LookupStateChangePayload::~LookupStateChangePayload() = default;

LookupStateChangePayload::LookupStateChangePayload(const LookupStateChangePayload& other)
    : wxObject(), service(other.service), name(other.name), chosenByUser(other.chosenByUser), slot(other.slot)
{ }

LookupStateChangePayload& LookupStateChangePayload::operator=(const LookupStateChangePayload& other)
{
    service = other.service;
    name = other.name;
    chosenByUser = other.chosenByUser;
    slot = other.slot;
    return *this;
}

void LookupStateChangePayload::give(Transport* object, Destroy destroy)
{
    Transport* previous = nullptr;
    Destroy destroyPrevious = nullptr;
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        previous = slot->object;
        destroyPrevious = slot->destroy;
        slot->object = object;
        slot->destroy = destroy;
    }
    // deleted outside the lock: a transport's destructor may take time
    if (previous && destroyPrevious)
        destroyPrevious(previous);
}

Transport* LookupStateChangePayload::take()
{
    std::lock_guard<std::mutex> lock(slot->mutex);
    Transport* object = slot->object;
    slot->object = nullptr;
    slot->destroy = nullptr;
    return object;
}

Transport* LookupStateChangePayload::transport() const
{
    std::lock_guard<std::mutex> lock(slot->mutex);
    return slot->object;
}
