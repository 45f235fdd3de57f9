#pragma once
// A simulated server with two devices (addresses 1 and 2) that answer the
// USB requests of a bound device, so that the stand-in driver enumerates
// them; for the program's tests that point a service at it through the
// manual server list.

#include "SimHub.h"
#include "SimServer.h"
#include "SimUsbBus.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace program_test {

// A server notice (MSG_TEXT_NOTICE) as a whole message, for floods of it:
// two 16-byte identifiers the client does not read, then the text.
inline simserver::SimMessage textNotice(const std::string& text)
{
    constexpr uint8_t kTextNotice = 45;
    std::vector<uint8_t> payload(32, 0);
    payload.insert(payload.end(), text.begin(), text.end());
    payload.push_back(0);
    return simserver::SimMessage(kTextNotice, payload);
}

// A server's own use request (MSG_SERVER_USE_DEVICE) of the device at the
// address, as a whole message, for floods of it.
inline simserver::SimMessage useDeviceRequest(uint32_t address)
{
    constexpr uint8_t kServerUseDevice = 67;
    return simserver::SimMessage(kServerUseDevice, {}, address);
}

// Announces devices "Device <address>" for the addresses [from, to), one
// message each, as a server with thousands of them would.
inline void announceDevices(simserver::SimHub& hub, uint32_t from, uint32_t to)
{
    simserver::SimDevice device;
    device.vendor = "Sim";
    device.numConfigurations = 1;
    for (uint32_t address = from; address < to; ++address) {
        device.address = address;
        device.product = "Device " + std::to_string(address);
        hub.announce(device);
    }
}

struct SimulatedHub {
    simserver::SimServer server;
    simserver::SimHub hub;
    simserver::SimUsbBus bus;
    // Listens on a free port of the address (a namespace's own address for
    // a server found there).
    explicit SimulatedHub(simserver::HubIdentity identity = simserver::HubIdentity(),
                          const std::string& address = "127.0.0.1")
        : hub(server, std::move(identity))
    {
        for (uint32_t address : {1u, 2u}) {
            simserver::UsbIdentity usb;
            usb.idProduct = static_cast<uint16_t>(0x5600 + address);
            usb.product = "Widget " + std::to_string(address);
            usb.serial = "SN" + std::to_string(address);
            simserver::SimDevice device;
            device.idVendor = usb.idVendor;
            device.idProduct = usb.idProduct;
            device.vendor = usb.manufacturer;
            device.product = usb.product;
            device.serial = usb.serial;
            device.address = address;
            device.numConfigurations = 1;
            device.numInterfaces = 1;
            hub.addDevice(device);
            bus.addDevice(address, usb);
        }
        bus.attach(server);
        server.start(0, address);
    }
    ~SimulatedHub()
    {
        server.stop();
        bus.detach(server);
    }
    SimulatedHub(const SimulatedHub&) = delete;
    SimulatedHub& operator=(const SimulatedHub&) = delete;
};

} // namespace program_test
