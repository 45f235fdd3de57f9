/*
 * Writes and reads the pair under the same two attribute names, so a name changed in one method
 * must change in the other.
 */
#include "payloads/ServerNameFields.h"

#include "payloads/PayloadXmlWriter.h"
#include "payloads/XmlAttributeReader.h"

void ServerNameFields::writeFields(PayloadXmlWriter& writer) const
{
    writer.text("serverSerial", serverSerial);
    writer.text("serverName", serverName);
}

void ServerNameFields::readFields(const XmlAttributeReader& attributes)
{
    serverSerial = attributes.text("serverSerial");
    serverName = attributes.text("serverName");
}
