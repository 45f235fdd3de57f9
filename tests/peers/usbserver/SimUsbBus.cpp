/*
 * Routes USB requests from the server to the device at the request's address. attach points every
 * type in kUsbTypes at answer(), and detach clears the same list. The lock guards only the map:
 * find hands out shared ownership, so a device that addDevice replaces lives until its running
 * answer is done.
 */
#include "SimUsbBus.h"

#include "SimServer.h"

namespace simserver {

namespace {

constexpr uint8_t kUsbTypes[] = {kUsbControl, kUsbBulk, kUsbIso, kUsbIsoCompact};

} // namespace

void SimUsbBus::addDevice(uint32_t address, const UsbIdentity& identity)
{
    std::lock_guard<std::mutex> guard(lock);
    // An address already in use gets a fresh device, and the old one's counts drop out of the sum.
    devices[address] = std::make_shared<SimUsbDevice>(identity);
}

void SimUsbBus::attach(SimServer& server)
{
    // The handlers hold a bare this, so the bus must outlive them or be detached first.
    for (uint8_t type : kUsbTypes)
        server.setHandler(type, [this](const SimMessage& request) { return answer(request); });
}

void SimUsbBus::detach(SimServer& server)
{
    for (uint8_t type : kUsbTypes)
        server.clearHandler(type);
}

std::shared_ptr<SimUsbDevice> SimUsbBus::find(uint32_t address)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = devices.find(address);
    return it == devices.end() ? nullptr : it->second;
}

std::vector<SimMessage> SimUsbBus::answer(const SimMessage& request)
{
    if (watch)
        watch(request);
    std::shared_ptr<SimUsbDevice> device = find(request.address);
    return device ? device->answer(request) : std::vector<SimMessage>();
}

UsbCounters SimUsbBus::counters()
{
    std::lock_guard<std::mutex> guard(lock);
    UsbCounters sum;
    for (const auto& entry : devices) {
        UsbCounters c = entry.second->counters();
        sum.control += c.control;
        sum.bulk += c.bulk;
        sum.iso += c.iso;
        sum.bytesIn += c.bytesIn;
        sum.bytesOut += c.bytesOut;
    }
    return sum;
}

} // namespace simserver
