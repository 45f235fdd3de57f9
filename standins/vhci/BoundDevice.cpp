/*
 * Takes a USB device from its first descriptor request to a set configuration, one control
 * transfer at a time. The object sends nothing itself: nextRequest fills in the transfer for the
 * current step, the caller carries it out, and answer stores what came back and moves on, so the
 * two are called in turn. Both work on the step member, which ends at Ready or Failed. Missing
 * strings are tolerated, while an error in another transfer ends the enumeration.
 */
#include "BoundDevice.h"

#include <algorithm>
#include <cstdio>

namespace vhci {

namespace {
constexpr uint8_t kRequestGetDescriptor = 6;
constexpr uint8_t kRequestSetConfiguration = 9;
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint8_t kDescriptorEndpoint = 5;
constexpr uint16_t kDeviceDescriptorLength = 18;
constexpr uint16_t kConfigurationHeaderLength = 9;
constexpr uint16_t kStringLength = 255;

// The type goes in the high byte of value and the descriptor index in the low one, so string 2
// gives 0x0302. The setup's own index field carries the language instead.
ControlSetup getDescriptor(uint8_t type, uint8_t index, uint16_t language, uint16_t length)
{
    ControlSetup setup;
    setup.requestType = kDirectionIn;
    setup.request = kRequestGetDescriptor;
    setup.value = static_cast<uint16_t>(type << 8 | index);
    setup.index = language;
    setup.length = length;
    return setup;
}

// Writes one code point in one to four bytes, with six bits in each byte after the first: 0xE9
// becomes C3 A9. Surrogates are not checked here, so the caller must have combined or replaced
// them.
void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Quotes and escapes cannot break a status line.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n' || c == '\r')
            c = ' ';
        out += c;
    }
    return out + "\"";
}
} // namespace

std::string decodeStringDescriptor(const uint8_t* data, size_t length)
{
    std::string out;
    if (length < 2 || data[1] != kDescriptorString)
        return out;
    // Both the received length and the descriptor's own length byte limit the walk, and an odd
    // last byte is ignored: with end 5, only the unit at 2 and 3 is read.
    size_t end = std::min<size_t>(length, data[0]);
    for (size_t i = 2; i + 1 < end; i += 2) {
        uint32_t unit = static_cast<uint32_t>(data[i] | data[i + 1] << 8);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. The extra i += 2 skips the low half.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < end) {
            uint32_t low = static_cast<uint32_t>(data[i + 2] | data[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate that gets here has no partner and becomes U+FFFD, since UTF-8 cannot encode
        // it.
        if (unit >= 0xD800 && unit < 0xE000)
            unit = 0xFFFD;
        if (unit == 0)
            break;
        appendUtf8(out, unit);
    }
    return out;
}

BoundDevice::BoundDevice(uint8_t localAddress, uint16_t connectionId, uint32_t serverAddress, uint8_t speed)
    : local(localAddress), connection(connectionId), serverAddress(serverAddress), speed(speed)
{ }

// Index 0 means the device has no such string, and languageId stays 0 when the language request
// gave nothing; either way nextRequest passes on to the next step.
bool BoundDevice::stringRequest(uint8_t index, ControlSetup* setup)
{
    if (index == 0 || languageId == 0)
        return false;
    *setup = getDescriptor(kDescriptorString, index, languageId, kStringLength);
    return true;
}

// Stays on a step that needs a transfer, so calling it again before answer gives the same request.
// Only string steps with nothing to ask are passed here, hence the loop: without a language it
// goes from Manufacturer straight to SetConfiguration.
bool BoundDevice::nextRequest(ControlSetup* setup)
{
    for (;;) {
        switch (step) {
        case Step::DeviceDescriptor:
            *setup = getDescriptor(kDescriptorDevice, 0, 0, kDeviceDescriptorLength);
            return true;
        case Step::ConfigurationHeader:
            *setup = getDescriptor(kDescriptorConfiguration, 0, 0, kConfigurationHeaderLength);
            return true;
        case Step::Configuration:
            *setup = getDescriptor(kDescriptorConfiguration, 0, 0, configurationLength);
            return true;
        case Step::LanguageIds:
            *setup = getDescriptor(kDescriptorString, 0, 0, kStringLength);
            return true;
        case Step::Manufacturer:
            if (stringRequest(manufacturerIndex, setup))
                return true;
            step = Step::Product;
            continue;
        case Step::Product:
            if (stringRequest(productIndex, setup))
                return true;
            step = Step::Serial;
            continue;
        case Step::Serial:
            if (stringRequest(serialIndex, setup))
                return true;
            step = Step::SetConfiguration;
            continue;
        case Step::SetConfiguration:
            *setup = ControlSetup{};
            setup->request = kRequestSetConfiguration;
            setup->value = configurationValue;
            return true;
        case Step::Ready:
        case Step::Failed:
            return false;
        }
    }
}

void BoundDevice::readDeviceDescriptor(const uint8_t* data, size_t length)
{
    if (length < kDeviceDescriptorLength || data[1] != kDescriptorDevice) {
        failure = "bad device descriptor";
        step = Step::Failed;
        return;
    }
    vendorId = static_cast<uint16_t>(data[8] | data[9] << 8);
    productId = static_cast<uint16_t>(data[10] | data[11] << 8);
    manufacturerIndex = data[14];
    productIndex = data[15];
    serialIndex = data[16];
    step = Step::ConfigurationHeader;
}

// Needs the 9 header bytes, which answer checks. Walks the descriptors by their own length bytes
// and stops at a length below 2, as a 0 would never move on. The low two attribute bits are 2 for
// bulk and 3 for interrupt, so control and isochronous endpoints are left out.
void BoundDevice::readConfiguration(const uint8_t* data, size_t length)
{
    configurationValue = data[5];
    pipes.clear();
    for (size_t at = 0; at + 2 <= length && data[at] >= 2; at += data[at]) {
        if (data[at + 1] == kDescriptorEndpoint && at + 4 <= length && (data[at + 3] & 0x03) >= 2)
            pipes.push_back(data[at + 2]);
    }
}

void BoundDevice::answer(int32_t status, const uint8_t* data, size_t length)
{
    // A device may lack strings, so an error in these steps leaves the field empty and the
    // enumeration goes on.
    bool stringStep =
        step == Step::LanguageIds || step == Step::Manufacturer || step == Step::Product || step == Step::Serial;
    if (status != 0 && !stringStep) {
        failure = "control transfer status " + std::to_string(status);
        step = Step::Failed;
        return;
    }
    switch (step) {
    case Step::DeviceDescriptor:
        readDeviceDescriptor(data, length);
        break;
    case Step::ConfigurationHeader:
        if (length < kConfigurationHeaderLength || data[1] != kDescriptorConfiguration) {
            failure = "bad configuration descriptor";
            step = Step::Failed;
            break;
        }
        // The header holds the length of the whole configuration, low byte first, and the next
        // request asks for that many bytes: 20 00 gives 32. A total below the header's own 9 bytes
        // ends the enumeration.
        configurationLength = static_cast<uint16_t>(data[2] | data[3] << 8);
        step = configurationLength >= kConfigurationHeaderLength ? Step::Configuration : Step::Failed;
        break;
    case Step::Configuration:
        if (length < kConfigurationHeaderLength) {
            failure = "short configuration descriptor";
            step = Step::Failed;
            break;
        }
        readConfiguration(data, length);
        step = Step::LanguageIds;
        break;
    case Step::LanguageIds:
        if (status == 0 && length >= 4 && data[1] == kDescriptorString)
            languageId = static_cast<uint16_t>(data[2] | data[3] << 8);
        step = Step::Manufacturer;
        break;
    case Step::Manufacturer:
        if (status == 0)
            manufacturer = decodeStringDescriptor(data, length);
        step = Step::Product;
        break;
    case Step::Product:
        if (status == 0)
            product = decodeStringDescriptor(data, length);
        step = Step::Serial;
        break;
    case Step::Serial:
        if (status == 0)
            serial = decodeStringDescriptor(data, length);
        step = Step::SetConfiguration;
        break;
    case Step::SetConfiguration:
        step = Step::Ready;
        break;
    case Step::Ready:
    case Step::Failed:
        break;
    }
}

std::string BoundDevice::stateName() const
{
    switch (step) {
    case Step::Ready:
        return "ready";
    case Step::Failed:
        return "failed";
    default:
        return "enumerating";
    }
}

std::string BoundDevice::statusLine() const
{
    char ids[64];
    std::snprintf(ids, sizeof ids, "vid=%04x pid=%04x", vendorId, productId);
    std::string line = "device " + std::to_string(local) + " connection=" + std::to_string(connection) +
        " server-address=" + std::to_string(serverAddress) + " speed=" + std::to_string(speed) +
        " state=" + stateName() + " " + ids + " configuration=" + std::to_string(configurationValue) + " endpoints=";
    // Endpoints print as two hex digits joined by commas, such as 81,02; a dash stands for none,
    // so the field is never empty.
    for (size_t i = 0; i < pipes.size(); ++i) {
        char endpoint[8];
        std::snprintf(endpoint, sizeof endpoint, "%s%02x", i ? "," : "", pipes[i]);
        line += endpoint;
    }
    if (pipes.empty())
        line += "-";
    line += " manufacturer=" + quoted(manufacturer) + " product=" + quoted(product) + " serial=" + quoted(serial);
    if (step == Step::Failed)
        line += " reason=" + quoted(failure);
    return line;
}

} // namespace vhci
