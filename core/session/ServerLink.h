#pragma once
// What a protocol handler needs of the connection it serves: the server's
// identity as the login answer gave it, the transport's host and port, and
// the connection's send queue. The connection is reached through this view
// so that the handler's table and requests can be driven without sockets.

#include <wx/string.h>

#include <array>
#include <cstdint>

struct ServerVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t revision = 0;
};

class ServerLink {
public:
    virtual ~ServerLink() = default;

    virtual uint16_t connectionId() const = 0;
    virtual wxString serverName() const = 0;
    virtual wxString serverSerial() const = 0;
    virtual wxString interfaceName() const = 0;
    // The 16-byte identifier the server gave this connection at login.
    virtual std::array<uint8_t, 16> connectionUuid() const = 0;
    virtual wxString host() const = 0;
    virtual int port() const = 0;
    virtual ServerVersion serverVersion() const = 0;
    // True when the text is the server's serial, exactly.
    virtual bool isServerName(const wxString& serial) const = 0;
    // True when this connection reaches the server at that host and port.
    virtual bool isSameServer(const wxString& host, int port) const = 0;
    // Whether the user chose this server (see Connection).
    virtual bool chosenByUser() const = 0;
    // Queues a message for the server and takes it over; any thread.
    virtual void sendToServer(uint8_t* message) = 0;
};
