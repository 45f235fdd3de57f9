#pragma once
// One device bound through this virtual host controller, and its standard
// enumeration: device descriptor, configuration descriptor (header, then
// whole), language ids, manufacturer, product and serial strings, then
// SET_CONFIGURATION. Each step is one control transfer that travels as a
// MSG_CTRL through the client to the server's device.

#include <cstdint>
#include <string>
#include <vector>

namespace vhci {

struct ControlSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

class BoundDevice {
public:
    BoundDevice(uint8_t localAddress, uint16_t connectionId, uint32_t serverAddress, uint8_t speed);

    // The enumeration's next control transfer; false once it has ended.
    bool nextRequest(ControlSetup* setup);
    // The answer to the transfer that nextRequest gave last.
    void answer(int32_t status, const uint8_t* data, size_t length);

    bool ready() const { return step == Step::Ready; }
    bool failed() const { return step == Step::Failed; }
    uint8_t localAddress() const { return local; }
    // The endpoint addresses of the configuration's bulk and interrupt pipes.
    const std::vector<uint8_t>& endpoints() const { return pipes; }
    // One "device ..." line of the status report.
    std::string statusLine() const;

private:
    enum class Step {
        DeviceDescriptor,
        ConfigurationHeader,
        Configuration,
        LanguageIds,
        Manufacturer,
        Product,
        Serial,
        SetConfiguration,
        Ready,
        Failed,
    };

    bool stringRequest(uint8_t index, ControlSetup* setup);
    void readDeviceDescriptor(const uint8_t* data, size_t length);
    void readConfiguration(const uint8_t* data, size_t length);
    void advancePastStrings();
    std::string stateName() const;

    uint8_t local;
    uint16_t connection;
    uint32_t serverAddress;
    uint8_t speed;
    Step step = Step::DeviceDescriptor;
    std::string failure;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t manufacturerIndex = 0;
    uint8_t productIndex = 0;
    uint8_t serialIndex = 0;
    uint16_t configurationLength = 0;
    uint8_t configurationValue = 0;
    uint16_t languageId = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::vector<uint8_t> pipes;
};

// A string descriptor (UTF-16LE after a 2-byte header) as UTF-8.
std::string decodeStringDescriptor(const uint8_t* data, size_t length);

} // namespace vhci
