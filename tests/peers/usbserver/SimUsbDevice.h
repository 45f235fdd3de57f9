#pragma once
// The USB function behind one device of the simulated server: answers the
// driver's enumeration (device, configuration and string descriptors,
// SET_CONFIGURATION), sinks bulk OUT data and fills bulk IN requests with a
// counting pattern, and completes isochronous requests in the plain and the
// compact form. Layouts are those of the driver channel's USB transfers
// (standins/vhci/README.md), written here on their own.
//
//   simserver::SimUsbDevice widget({0x1234, 0x5678, "Tamsel", "Test Widget", "SN-0042"});
//   std::vector<SimMessage> answers = widget.answer(request);  // on the server's thread

#include "SimMessage.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace simserver {

// Message types of the USB traffic that reaches a server.
inline constexpr uint8_t kUsbControl = 13;
inline constexpr uint8_t kUsbControlAnswer = 14;
inline constexpr uint8_t kUsbBulk = 18;
inline constexpr uint8_t kUsbBulkAnswer = 19;
inline constexpr uint8_t kUsbIso = 36;
inline constexpr uint8_t kUsbIsoAnswer = 37;
inline constexpr uint8_t kUsbIsoCompactAnswer = 76;
inline constexpr uint8_t kUsbIsoCompact = 77;

struct UsbIdentity {
    uint16_t idVendor = 0x1234;
    uint16_t idProduct = 0x5678;
    std::string manufacturer = "Tamsel";
    std::string product = "Test Widget";
    std::string serial = "SN-0042";
};

struct UsbCounters {
    uint64_t control = 0;
    uint64_t bulk = 0;
    uint64_t iso = 0;
    uint64_t bytesIn = 0;  // device to host
    uint64_t bytesOut = 0; // host to device
};

class SimUsbDevice {
public:
    explicit SimUsbDevice(UsbIdentity identity = UsbIdentity());

    // The answers to one request addressed to this device (none for a
    // request it does not understand or that is cut short).
    std::vector<SimMessage> answer(const SimMessage& request);
    UsbCounters counters() const;
    const UsbIdentity& identity() const { return id; }

    std::vector<uint8_t> descriptor(uint8_t type, uint8_t index) const;
    static std::vector<uint8_t> stringDescriptor(const std::string& ascii);

private:
    std::vector<SimMessage> answerControl(const SimMessage& request);
    std::vector<SimMessage> answerBulk(const SimMessage& request);
    std::vector<SimMessage> answerIso(const SimMessage& request);
    static SimMessage transferAnswer(const SimMessage& request, uint8_t type, int32_t status, uint32_t actual,
                                     const uint8_t* data, size_t size);

    const UsbIdentity id;
    std::atomic<uint64_t> control{0};
    std::atomic<uint64_t> bulk{0};
    std::atomic<uint64_t> iso{0};
    std::atomic<uint64_t> bytesIn{0};
    std::atomic<uint64_t> bytesOut{0};
};

} // namespace simserver
