#pragma once
// The texts that the pipe's report commands answer with, built from the
// connection-state table: a server's report, a device's report, the device
// tree and the client-state document that the service GUI polls and turns
// back into connection and device events. Each holds the table for its
// whole run and reads configuration (the automatic-use keys, once a report)
// under it.
//
// Connections are visited in ascending connection id, so that the same
// table always gives the same text and a poller comparing two documents
// sees only real changes.

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <utility>
#include <vector>

class Application;
class AutoUseSnapshot;
class ConnectionEvent;
class ConnectionState;
class ConnectionStateTable;
class DeviceEvent;

namespace tinyxml2 {
class XMLPrinter;
}

class ClientStateReports {
public:
    // Whole seconds of the wall clock, the clock of connectedTime.
    using Clock = std::function<int64_t()>;

    ClientStateReports(
        Application& application, ConnectionStateTable& table,
        Clock clock = [] { return static_cast<int64_t>(std::time(nullptr)); });

    // How the reports name a device and how users type it: the host name, a
    // dot and the address; without a host name one number, the connection id
    // times 2^32 plus the address. `connection` may be null.
    static wxString deviceAddressText(const ConnectionEvent* connection, uint16_t connectionId, uint32_t address);
    // The device's user address as text: IPv4 when it has one, else IPv6.
    static wxString boundAddressText(const DeviceEvent& device);
    static bool inUseByThisClient(const DeviceEvent& device);

    // The first connection whose server name is exactly `name`; empty when
    // there is none.
    wxString serverInfoText(const wxString& name);
    // Empty when the connection or the device is not in the table.
    wxString deviceInfoText(uint32_t address, uint16_t connectionId);
    // Empty when the table is empty.
    wxString deviceListText();
    std::string clientStateXml();

private:
    wxString serverReport(const ConnectionEvent& connection);
    wxString hubName(const ConnectionEvent& connection);
    void printServer(tinyxml2::XMLPrinter& printer, const AutoUseSnapshot& autoUse, uint16_t connectionId,
                     const ConnectionEvent& connection, const std::list<DeviceEvent>& devices);
    static size_t deviceCount(const std::vector<std::pair<uint16_t, ConnectionState*>>& connections);

    Application& application;
    ConnectionStateTable& table;
    Clock clock;
};
