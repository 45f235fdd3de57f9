/*
 * Turns the connection-state table into line-by-line text reports and one XML document. Each
 * report takes a hold, looks up or sorts the connections it needs and formats them before the hold
 * ends, since it works on pointers into the table. The device list and the XML document also take
 * one snapshot of the automatic-use settings, after the hold, which keeps the lock order of table
 * first and configuration second. Both name a server to that snapshot through hubName, so that
 * they find the same rules.
 */
#include "engine/ClientStateReports.h"

#include "engine/AutoUseSnapshot.h"
#include "engine/ConnectionStateTable.h"
#include "engine/StringXmlPrinter.h"
#include "contract/Application.h"
#include "core/wire/Utf8Text.h"
#include "foundation/DeviceAddressText.h"
#include "foundation/PrintableText.h"
#include "payloads/XmlAttributeWriter.h"

#include <tinyxml2.h>

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

namespace {
// The longest host name a device address carries, in bytes of UTF-8.
constexpr size_t kMaxHostNameBytes = 255;
// Room for the client-state document, in bytes: about what a server's
// element and a device's element take with typical names, so that it is
// rarely grown.
constexpr size_t kStateBytesPerServer = 768;
constexpr size_t kStateBytesPerDevice = 768;

// The UTF-8 text cut to at most `limit` bytes, never inside a character.
wxString cutUtf8(const wxString& text, size_t limit)
{
    wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.length() <= limit)
        return text;
    // The limit counts bytes, not characters: with 255, a name of 200 two-byte letters (400 bytes)
    // keeps 127 of them, 254 bytes, because the next would end at byte 256.
    return wxString::FromUTF8(utf8.data(), msg::utf8FitLength(utf8.data(), utf8.length(), limit));
}

// The connections of the table in ascending id.
std::vector<std::pair<uint16_t, ConnectionState*>> byId(ConnectionStateTable::Hold& held)
{
    // The pointers are borrowed from the table's own entries, so the list must not be used after
    // the hold it was made from has ended.
    std::vector<std::pair<uint16_t, ConnectionState*>> out;
    for (auto& entry : held.states())
        out.emplace_back(entry.first, entry.second.get());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// The state is compared as a whole, while the table tests single bits: a state with the connected
// bit and a further one is kept in the table and reads "Logged in" here.
wxString stateText(const ConnectionEvent& connection)
{
    const char* error = connection.error ? " (error)" : "";
    if (connection.state == ConnectionEvent::StateConnecting)
        return wxString::Format("Connecting%s", error);
    if (connection.state == ConnectionEvent::StateConnected)
        return wxString::Format("Connected%s", error);
    return wxString::Format("Logged in%s", error);
}

wxString utf8Text(const char* text)
{
    return wxString::FromUTF8(text);
}
} // namespace

ClientStateReports::ClientStateReports(Application& app, ConnectionStateTable& states, Clock wallClock)
    : application(app), table(states), clock(std::move(wallClock))
{ }

wxString ClientStateReports::deviceAddressText(const ConnectionEvent* connection, uint16_t connectionId,
                                               uint32_t address)
{
    // An empty host name is treated like a missing connection. The name is cut before the address
    // is added, so a long name cannot push the address out.
    if (connection && !connection->hostname.empty())
        return namedDeviceAddress(cutUtf8(connection->hostname, kMaxHostNameBytes), address);
    // Connection 3 and address 18 give 3 * 4294967296 + 18 = 12884901906.
    return numberedDeviceAddress(connectionId, address);
}

wxString ClientStateReports::boundAddressText(const DeviceEvent& device)
{
    // The IPv6 size is the larger of the two, so one buffer serves both families.
    char text[INET6_ADDRSTRLEN] = {};
    const auto& ip4 = device.boundConnectionIp;
    // An IPv4 address of zero bytes only counts as absent. When the IPv6 bytes are zero as well,
    // the text is "::".
    bool hasIp4 = std::any_of(ip4.begin(), ip4.end(), [](uint8_t b) { return b != 0; });
    const char* written = hasIp4 ? ::inet_ntop(AF_INET, ip4.data(), text, sizeof text)
                                 : ::inet_ntop(AF_INET6, device.boundConnectionIp6.data(), text, sizeof text);
    // inet_ntop returns null when it fails, which becomes an empty text.
    return written ? utf8Text(text) : wxString();
}

bool ClientStateReports::inUseByThisClient(const DeviceEvent& device)
{
    // Two equal unset ids would match as well, so the reports test for an empty clientId before
    // they ask this.
    return device.connectionUUID == device.boundConnectionUUID;
}

size_t ClientStateReports::deviceCount(const std::vector<std::pair<uint16_t, ConnectionState*>>& connections)
{
    size_t count = 0;
    for (const auto& entry : connections)
        count += entry.second->devices.size();
    return count;
}

wxString ClientStateReports::hubName(const ConnectionEvent& connection)
{
    return qualifiedHubName(application, connection.serverName, connection.serverSerial, connection.interfaceName);
}

wxString ClientStateReports::serverInfoText(const wxString& name)
{
    ConnectionStateTable::Hold held = table.hold();
    // Wider than an id and signed, so that -1 can mean "none" beside every 16-bit id; it is
    // narrowed only after the sign was tested.
    const int32_t found = held.findConnectionIdByServerName(name);
    const ConnectionState* record = found < 0 ? nullptr : held.find(static_cast<uint16_t>(found));
    // The report reads the stored event by reference and is finished while the hold is still
    // alive. An entry without a connection event answers like an unknown name.
    return record && record->connectionEvent ? serverReport(*record->connectionEvent) : wxString();
}

wxString ClientStateReports::serverReport(const ConnectionEvent& c)
{
    // Every text a server gave is shown escaped: the report is read line by
    // line.
    wxString secureInfo;
    // The peer is asked about only on a secure connection; otherwise this stays empty and the
    // address line shows no bracket for it.
    if (c.secure)
        secureInfo = " (" + printableText(application.getSslPeerInfoString(c.connectionId)) + ")";
    // A time of 0 means not connected. The duration and the serial number then print as blanks
    // behind their labels, so a reader finds the same lines in either case.
    const bool connected = c.connectedTime != 0;
    wxString connectedFor;
    // Both values are in seconds: a connection made at 1000 and reported at 1090 shows "90 sec".
    if (connected)
        connectedFor = wxString::Format("%ld sec", static_cast<long>(clock() - c.connectedTime));
    wxString text;
    text << wxString::Format("NAME: %s\n", printableText(c.serverName))
         << wxString::Format("VERSION: %d.%d.%d\n", int(c.serverMajor), int(c.serverMinor), int(c.serverRevision))
         << "STATE: " << stateText(c) << "\n"
         << wxString::Format("ADDRESS: %s%s (%s)\n", printableText(c.host), secureInfo,
                             application.getConnectionIpAsString(c.connectionId))
         << wxString::Format("PORT: %d\n", int(c.port)) << wxString::Format("CONNECTED FOR: %s\n", connectedFor)
         << wxString::Format("CONNECTION ID: %u\n", unsigned(c.connectionId))
         << wxString::Format("INTERFACE: %s\n", printableText(c.interfaceName))
         << wxString::Format("SERIAL NUMBER: %s\n", connected ? printableText(c.serverSerial) : wxString());
    return text;
}

wxString ClientStateReports::deviceInfoText(uint32_t address, uint16_t connectionId)
{
    ConnectionStateTable::Hold held = table.hold();
    ConnectionState* record = held.find(connectionId);
    const DeviceEvent* d = held.findDevice(connectionId, address);
    // The record is tested too because its connection event is read below. That event may itself
    // be null, which deviceAddressText accepts by falling back to the number.
    if (!record || !d)
        return wxString();
    wxString text;
    text << wxString::Format("ADDRESS: %s\n",
                             printableText(deviceAddressText(record->connectionEvent.get(), connectionId, address)))
         << wxString::Format("VENDOR: %s\n", printableText(d->vendor))
         << wxString::Format("VENDOR ID: 0x%04x\n", unsigned(d->idVendor))
         << wxString::Format("PRODUCT: %s\n", printableText(d->product))
         << wxString::Format("PRODUCT ID: 0x%04x\n", unsigned(d->idProduct));
    // Serial and nickname lines are left out when empty, whereas vendor and product print even
    // when blank, so a reader must go by the labels and not by line positions.
    if (!d->deviceSerial.empty())
        text << wxString::Format("SERIAL: %s\n", printableText(d->deviceSerial));
    if (!d->nickname.empty())
        text << wxString::Format("NICKNAME: %s\n", printableText(d->nickname));
    // The order of the tests matters: a free device is told first, then one's own use, and only
    // then the hide flag, so that hiding affects other clients' devices alone.
    text << "IN USE BY: ";
    if (d->clientId.empty())
        text << "NO ONE\n";
    else if (inUseByThisClient(*d))
        text << "YOU\n";
    else if (d->hideClientInfo)
        text << "SOMEONE";
    else
        text << wxString::Format("%s AT %s%s\n", printableText(d->clientId), boundAddressText(*d),
                                 d->boundClientHostname.empty()
                                     ? wxString()
                                     : wxString::Format(" (%s)", printableText(d->boundClientHostname)));
    return text;
}

wxString ClientStateReports::deviceListText()
{
    ConnectionStateTable::Hold held = table.hold();
    const AutoUseSnapshot autoUse(application);
    wxString text;
    for (const auto& entry : byId(held)) {
        const ConnectionEvent* c = entry.second->connectionEvent.get();
        // Without its event a connection has no name or port to print, so its devices are left out
        // with it.
        if (!c)
            continue;
        const AutoUseSnapshot::Server hub = autoUse.server(hubName(*c));
        // The hub rule is asked for by itself because it alone puts the star on the server's line;
        // a rule for everything stars only the devices below.
        const bool hubOn = autoUse.firstOn(hub, AutoUseKeys::Hub, AutoUseKeys::Hub, 0, 0, 0) != nullptr;
        const bool hubWideOn = hubOn || autoUse.firstOn(hub, AutoUseKeys::All, AutoUseKeys::All, 0, 0, 0) != nullptr;
        text << wxString::Format("%s (%s:%d) %s\n", printableText(c->serverName),
                                 printableText(c->hostname.empty() ? c->host : c->hostname), int(c->port),
                                 hubOn ? "*" : "");
        for (const DeviceEvent& d : entry.second->devices) {
            // A hub-wide rule already decides the star, and the lookup for the single device is
            // then skipped.
            const bool autoUsed = hubWideOn ||
                autoUse.firstOn(hub, AutoUseKeys::DevicePort, AutoUseKeys::Port, d.idProduct, d.idVendor, d.address) !=
                    nullptr;
            // The same order of tests as in deviceInfoText; the two have to change together or the
            // reports would disagree about who uses a device.
            wxString inUse;
            if (d.clientId.empty())
                inUse.clear();
            else if (inUseByThisClient(d))
                inUse = "(In-use by you)";
            else if (d.hideClientInfo)
                inUse = "(In-use by someone)";
            else
                inUse = "(In-use by:" + printableText(d.clientId) + wxString::Format(" at %s)", boundAddressText(d));
            text << wxString::Format("  %s--> %s (%s) %s\n", autoUsed ? "*" : " ",
                                     printableText(d.nickname.empty() ? d.product : d.nickname),
                                     printableText(deviceAddressText(c, entry.first, d.address)), inUse);
        }
    }
    return text;
}

// Printed as it is walked: a service with hundreds of devices answers this
// on every poll, and building the document first costs a search of the
// element's attributes for each one set.
std::string ClientStateReports::clientStateXml()
{
    ConnectionStateTable::Hold held = table.hold();
    const AutoUseSnapshot autoUse(application);
    const auto connections = byId(held);
    // Two servers with ten devices reserve 768 * 3 + 768 * 10 = 9984 bytes; the additional server
    // share leaves room for the outer element and keeps the size above zero for an empty table.
    StringXmlPrinter printer(kStateBytesPerServer * (connections.size() + 1) +
                             kStateBytesPerDevice * deviceCount(connections));
    printer.OpenElement("state", false);
    for (const auto& entry : connections) {
        // Opened for a connection without an event too, which then gives an empty element, so the
        // document has one element for each entry of the table.
        printer.OpenElement("server", false);
        if (const ConnectionEvent* c = entry.second->connectionEvent.get())
            printServer(printer, autoUse, entry.first, *c, entry.second->devices);
        printer.CloseElement(false);
    }
    // The outer element must be closed before the text is taken, or the document would lack its
    // end tag.
    printer.CloseElement(false);
    return printer.take();
}

void ClientStateReports::printServer(tinyxml2::XMLPrinter& printer, const AutoUseSnapshot& autoUse,
                                     uint16_t connectionId, const ConnectionEvent& c,
                                     const std::list<DeviceEvent>& devices)
{
    // Writes to the same printer, so its attributes land in the element opened last. Each use has
    // to stand between the opening of an element and its first child or its close.
    XmlAttributeWriter out(printer);
    printer.OpenElement("connection", false);
    c.writeConnectionAttributes(out);
    // The temporary UTF-8 buffer lives until the end of this statement, long enough for the call
    // that reads it.
    printer.PushAttribute("ip", application.getConnectionIpAsString(connectionId).utf8_str().data());
    printer.CloseElement(false);
    const AutoUseSnapshot::Server hub = autoUse.server(hubName(c));
    // Looked up once for each server. When such a rule is on, it is the one reported for all the
    // server's devices, ahead of a device's own rules.
    const char* hubWideRule = autoUse.firstOn(hub, AutoUseKeys::All, AutoUseKeys::Hub, 0, 0, 0);
    for (const DeviceEvent& d : devices) {
        printer.OpenElement("device", false);
        d.writeDeviceAttributes(out);
        const char* rule = hubWideRule
            ? hubWideRule
            : autoUse.firstOn(hub, AutoUseKeys::DevicePort, AutoUseKeys::Port, d.idProduct, d.idVendor, d.address);
        // The attribute is written in either case, so a reader can tell "no rule" from a missing
        // value.
        printer.PushAttribute("autoUse", rule ? rule : "not-set");
        printer.CloseElement(false);
    }
}
