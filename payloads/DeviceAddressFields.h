#pragma once
// The field set of every payload that names one device: its connection and
// its address on that server, with their XML form, declared once.

#include <cstdint>

class PayloadXmlWriter;
class XmlAttributeReader;

struct DeviceAddressFields {
    uint32_t address = 0;
    uint16_t connectionId = 0;

    // As the "address" and "connectionId" attributes.
    void writeFields(PayloadXmlWriter& writer) const;
    void readFields(const XmlAttributeReader& attributes);
};
