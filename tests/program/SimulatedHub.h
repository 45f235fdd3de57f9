#pragma once
// A simulated server with two devices (addresses 1 and 2, one configuration
// with one interface each, so that the stand-in driver can enumerate them),
// for the program's tests that point a service at it through the manual
// server list.

#include "SimHub.h"
#include "SimServer.h"

#include <string>

namespace program_test {

struct SimulatedHub {
    simserver::SimServer server;
    simserver::SimHub hub{server};
    SimulatedHub()
    {
        for (uint32_t address : {1u, 2u}) {
            simserver::SimDevice device;
            device.idVendor = 0x1234;
            device.idProduct = static_cast<uint16_t>(0x5600 + address);
            device.vendor = "Sim";
            device.product = "Widget " + std::to_string(address);
            device.address = address;
            device.numConfigurations = 1;
            device.numInterfaces = 1;
            hub.addDevice(device);
        }
        server.start();
    }
    ~SimulatedHub() { server.stop(); }
    SimulatedHub(const SimulatedHub&) = delete;
    SimulatedHub& operator=(const SimulatedHub&) = delete;
};

} // namespace program_test
