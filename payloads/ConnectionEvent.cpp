/*
 * Builds a connection snapshot from separate values, from another snapshot or from an XML element,
 * and writes it back as attributes. Reading asks for each attribute by name, so the strings in the
 * element constructor and in writeConnectionAttributes must stay identical. writeConnectionXml
 * only makes the element and lets writeConnectionAttributes fill it, which keeps a single list of
 * what is written.
 */
#include "payloads/ConnectionEvent.h"

#include "payloads/XmlAttributeReader.h"
#include "payloads/XmlAttributeWriter.h"

#include <tinyxml2.h>

#include <cstring>

namespace {

// N comes from the destination array, so uuid takes 16 bytes and farlinkPin 4; a non-null source
// must hold at least that many, as no length is passed to check.
template <size_t N>
void copyBlock(std::array<uint8_t, N>& field, const uint8_t* source)
{
    if (source != nullptr)
        std::memcpy(field.data(), source, N);
    else
        field.fill(0);
}

} // namespace

ConnectionEvent::ConnectionEvent(uint16_t connectionId, bool secure, uint8_t serverMajor, uint8_t serverMinor,
                                 uint8_t serverRevision, bool remoteAdmin, const wxString& serverName,
                                 const wxString& interfaceName, const wxString& hostname, const wxString& serverSerial,
                                 int32_t state, int32_t connectedTime, const wxString& host, int32_t port, bool error,
                                 const uint8_t* uuid, const uint8_t* transportId, bool farlinkAvailable,
                                 bool farlinkEnabled, const uint8_t* farlinkId, const uint8_t* farlinkPin,
                                 int8_t farlinkAuthorized)
    : serverName(serverName), interfaceName(interfaceName), hostname(hostname), host(host), serverSerial(serverSerial),
      serverMajor(serverMajor), serverMinor(serverMinor), serverRevision(serverRevision), remoteAdmin(remoteAdmin),
      port(port), error(error), secure(secure), connectionId(connectionId), state(state), connectedTime(connectedTime),
      farlinkAvailable(farlinkAvailable), farlinkEnabled(farlinkEnabled), farlinkAuthorized(farlinkAuthorized)
{
    // The parameters hide the fields of the same name; without this-> the call would name the raw
    // pointer instead of the array.
    copyBlock(this->uuid, uuid);
    copyBlock(this->transportId, transportId);
    copyBlock(this->farlinkId, farlinkId);
    copyBlock(this->farlinkPin, farlinkPin);
}

// Members start at their defaults and are then filled by the defaulted assignment, so a new field
// is copied without a change here.
ConnectionEvent::ConnectionEvent(const ConnectionEvent& other) : wxObject()
{
    *this = other;
}

ConnectionEvent::ConnectionEvent(const tinyxml2::XMLElement* element)
{
    // Here connectedTime stays at its default 0, whereas an element lacking that attribute gives
    // -1.
    if (element == nullptr)
        return;
    const XmlAttributeReader in(*element);
    connectionId = in.number16("connectionId");
    secure = in.flag("secure");
    serverMajor = in.number8("serverMajor");
    serverMinor = in.number8("serverMinor");
    serverRevision = in.number8("serverRevision");
    remoteAdmin = in.flag("remoteAdmin");
    serverName = in.text("serverName");
    interfaceName = in.text("interfaceName");
    hostname = in.text("hostname");
    serverSerial = in.text("serverSerial");
    state = in.number32("state");
    connectedTime = in.localTime("connectedTime");
    host = in.text("host");
    port = in.number32("port");
    error = in.flag("error");
    in.bytes("uuid", uuid.data(), uuid.size());
    in.bytes("transportId", transportId.data(), transportId.size());
    farlinkAvailable = in.flag("farlinkAvailable");
    farlinkEnabled = in.flag("farlinkEnabled");
    in.bytes("farlinkId", farlinkId.data(), farlinkId.size());
    in.bytes("farlinkPin", farlinkPin.data(), farlinkPin.size());
    // Negative values are written as the unsigned form of their 32-bit
    // widening; taking the low byte of the full number gives them back.
    farlinkAuthorized = in.signedByte("farlinkAuthorized");
}

// The document owns the element even before insertion; the caller must link it into this same
// document and not delete it.
tinyxml2::XMLElement* ConnectionEvent::writeConnectionXml(tinyxml2::XMLDocument& document) const
{
    tinyxml2::XMLElement* element = document.NewElement("connection");
    XmlAttributeWriter out(*element);
    writeConnectionAttributes(out);
    return element;
}

void ConnectionEvent::writeConnectionAttributes(XmlAttributeWriter& out) const
{
    out.unsignedNumber("connectionId", connectionId);
    out.flag("secure", secure);
    out.unsignedNumber("serverMajor", serverMajor);
    out.unsignedNumber("serverMinor", serverMinor);
    out.unsignedNumber("serverRevision", serverRevision);
    out.flag("remoteAdmin", remoteAdmin);
    out.text("serverName", serverName);
    out.text("interfaceName", interfaceName);
    out.text("hostname", hostname);
    out.text("serverSerial", serverSerial);
    out.signedNumber("state", state);
    out.localTime("connectedTime", connectedTime);
    out.text("host", host);
    out.signedNumber("port", port);
    out.flag("error", error);
    out.bytes("uuid", uuid.data(), uuid.size());
    out.bytes("transportId", transportId.data(), transportId.size());
    // Enabled goes before available here, the reverse of the reading order, which has no effect
    // because lookup is by name.
    out.flag("farlinkEnabled", farlinkEnabled);
    out.flag("farlinkAvailable", farlinkAvailable);
    out.bytes("farlinkId", farlinkId.data(), farlinkId.size());
    out.bytes("farlinkPin", farlinkPin.data(), farlinkPin.size());
    // For example, -1 widens to 32 bits and goes out as 4294967295, whose low byte 0xFF reads back
    // as -1; 1 stays 1.
    out.unsignedNumber("farlinkAuthorized", static_cast<uint32_t>(static_cast<int32_t>(farlinkAuthorized)));
}
