// Arbitrary text into every payload reader and both client-state element
// constructors. A reader must not crash, and a failed deserialize must leave
// its object exactly as it was.

#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/ConnectionLatencyStatisticPayload.h"
#include "payloads/DeviceEvent.h"
#include "payloads/HostPortPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ReversePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleAutoUsePayload.h"
#include "payloads/ToggleFarlinkPayload.h"

#include <wx/init.h>

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<wxInitializer> toolkit;

// Every class starts from values that a failed read would have to keep.
std::vector<std::unique_ptr<SerializablePayload>> filledPayloads()
{
    std::vector<std::unique_ptr<SerializablePayload>> all;
    auto string = std::make_unique<StringPayload>();
    string->string = "keep";
    all.push_back(std::move(string));
    all.push_back(std::make_unique<ReversePayload>("s", "h", 7));
    auto hostPort = std::make_unique<HostPortPayload>();
    hostPort->host = "h";
    hostPort->port = -3;
    all.push_back(std::move(hostPort));
    auto ignore = std::make_unique<IgnoreDevicePayload>();
    ignore->idVendor = 1;
    ignore->qualifyBySerial = true;
    all.push_back(std::move(ignore));
    all.push_back(std::make_unique<RenameServerPayload>("s", "n"));
    all.push_back(std::make_unique<ToggleAutoUsePayload>("a", "b", "c", 1, 2, 3, 4, 5));
    auto farlink = std::make_unique<ToggleFarlinkPayload>();
    farlink->on = true;
    all.push_back(std::move(farlink));
    auto qualified = std::make_unique<QualifiedAddressPayload>();
    qualified->address = 9;
    all.push_back(std::move(qualified));
    all.push_back(std::make_unique<SetDeviceNicknamePayload>(1, 2, 3, 4, "d", "n"));
    auto addressString = std::make_unique<AddressConnIdStringPayload>();
    addressString->string = "x";
    all.push_back(std::move(addressString));
    auto latency = std::make_unique<ConnectionLatencyStatisticPayload>();
    latency->latency = 2.5f;
    all.push_back(std::move(latency));
    return all;
}

void readPayloads(const wxString& text)
{
    for (const auto& payload : filledPayloads()) {
        const wxString before = payload->serialize(1);
        if (!payload->deserialize(text) && payload->serialize(1) != before)
            std::abort();
        payload->serialize(1);
    }
}

// The printed form of both objects read from one element.
std::string printBoth(const tinyxml2::XMLElement* element)
{
    tinyxml2::XMLDocument out;
    out.InsertEndChild(DeviceEvent(element).writeDeviceXml(out));
    out.InsertEndChild(ConnectionEvent(element).writeConnectionXml(out));
    tinyxml2::XMLPrinter printer;
    out.Print(&printer);
    return printer.CStr();
}

// Reads the printed elements back and prints them again.
std::string reprint(const std::string& printed, bool device)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(printed.c_str(), printed.size()) != tinyxml2::XML_SUCCESS)
        std::abort(); // our own output must parse
    const tinyxml2::XMLElement* element = document.FirstChildElement();
    if (!device)
        element = element->NextSiblingElement();
    return printBoth(element);
}

void readElements(const uint8_t* data, size_t size)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS)
        return;
    for (const tinyxml2::XMLElement* element = document.FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        // One pass may still change a text (a CR becomes LF when parsed);
        // after it, writing and reading must be stable.
        for (bool device : {true, false}) {
            const std::string second = reprint(printBoth(element), device);
            if (reprint(second, device) != second)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    toolkit = std::make_unique<wxInitializer>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    readPayloads(wxString::FromUTF8(bytes.data(), bytes.size()));
    readPayloads(wxString(bytes.data(), wxConvISO8859_1, bytes.size()));
    readElements(data, size);
    return 0;
}
