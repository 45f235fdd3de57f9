/*
 * Writes and reads the address and connection pair for the payloads that embed it, which own the
 * element and add their other attributes around it.
 */
#include "payloads/DeviceAddressFields.h"

#include "payloads/PayloadXmlWriter.h"
#include "payloads/XmlAttributeReader.h"

void DeviceAddressFields::writeFields(PayloadXmlWriter& writer) const
{
    writer.unsignedNumber("address", address);
    writer.unsignedNumber("connectionId", connectionId);
}

void DeviceAddressFields::readFields(const XmlAttributeReader& attributes)
{
    address = attributes.address("address");
    connectionId = attributes.number16("connectionId");
}
