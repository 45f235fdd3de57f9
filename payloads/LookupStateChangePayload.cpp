#include "payloads/LookupStateChangePayload.h"

#include "core/Transport.h"

#include <mutex>

// Copies live on the poster's thread and on the main thread at once; the
// slot's lock keeps a take on one from meeting a peek on the other.
struct LookupStateChangePayload::Slot {
    std::mutex mutex;
    std::unique_ptr<Transport> transport;
};

LookupStateChangePayload::LookupStateChangePayload()
    : slot(std::make_shared<Slot>())
{
}

LookupStateChangePayload::~LookupStateChangePayload() = default;

LookupStateChangePayload::LookupStateChangePayload(const LookupStateChangePayload& other)
    : wxObject(), service(other.service), name(other.name), slot(other.slot)
{
}

LookupStateChangePayload& LookupStateChangePayload::operator=(
    const LookupStateChangePayload& other)
{
    service = other.service;
    name = other.name;
    slot = other.slot;
    return *this;
}

void LookupStateChangePayload::setTransport(std::unique_ptr<Transport> transport)
{
    std::unique_ptr<Transport> previous;
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        previous = std::move(slot->transport);
        slot->transport = std::move(transport);
    }
    // deleted outside the lock: a transport's destructor may take time
}

std::unique_ptr<Transport> LookupStateChangePayload::takeTransport()
{
    std::lock_guard<std::mutex> lock(slot->mutex);
    return std::move(slot->transport);
}

Transport* LookupStateChangePayload::transport() const
{
    std::lock_guard<std::mutex> lock(slot->mutex);
    return slot->transport.get();
}
