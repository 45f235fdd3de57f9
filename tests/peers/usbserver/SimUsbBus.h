#pragma once
// The USB devices of a simulated server, by server device address: answers
// the driver traffic that reaches the server (control, bulk, isochronous)
// with the device it is addressed to. Requests for an address without a
// device are left unanswered, as a server does for a device that is gone.
//
//   simserver::SimUsbBus bus;
//   bus.addDevice(7, simserver::UsbIdentity());
//   bus.attach(server);    // before the server starts; detach before it goes

#include "SimUsbDevice.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace simserver {

class SimServer;

class SimUsbBus {
public:
    void addDevice(uint32_t address, const UsbIdentity& identity);
    // Installs the answers on the server (replacing any for these types).
    void attach(SimServer& server);
    void detach(SimServer& server);

    std::vector<SimMessage> answer(const SimMessage& request);
    // Called with every request before it is answered (on the server's
    // reader threads); set it before the server starts.
    void setObserver(std::function<void(const SimMessage&)> observer) { watch = std::move(observer); }
    // Summed over every device.
    UsbCounters counters();

private:
    std::shared_ptr<SimUsbDevice> find(uint32_t address);

    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<SimUsbDevice>> devices;
    std::function<void(const SimMessage&)> watch;
};

} // namespace simserver
