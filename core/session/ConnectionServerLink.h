#pragma once
// The protocol handler's view of a real server connection. The connection
// owns the handler and outlives it, so the pointer stays valid throughout.

#include "core/session/ServerLink.h"

class Connection;

class ConnectionServerLink : public ServerLink {
public:
    explicit ConnectionServerLink(Connection* connection) : connection(connection) { }

    uint16_t connectionId() const override;
    wxString serverName() const override;
    wxString serverSerial() const override;
    wxString interfaceName() const override;
    std::array<uint8_t, 16> connectionUuid() const override;
    wxString host() const override;
    int port() const override;
    ServerVersion serverVersion() const override;
    bool isServerName(const wxString& serial) const override;
    bool isSameServer(const wxString& host, int port) const override;
    bool chosenByUser() const override;
    void sendToServer(uint8_t* message) override;

private:
    Connection* connection;
};
