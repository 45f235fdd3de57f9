/*
 * Forwards the ServerLink interface to a Connection, so that a protocol handler depends on the
 * interface alone. Nothing is cached: each answer is the connection's own at the time of the call.
 * The pointer is used unchecked, so a link must be made only for an existing connection, as the
 * ProtocolHandler constructor does.
 */
#include "core/session/ConnectionServerLink.h"

#include "core/session/Connection.h"

uint16_t ConnectionServerLink::connectionId() const
{
    return connection->connectionId;
}
wxString ConnectionServerLink::serverName() const
{
    return connection->getServerName();
}
wxString ConnectionServerLink::serverSerial() const
{
    return connection->getServerSerial();
}
wxString ConnectionServerLink::interfaceName() const
{
    return connection->getInterfaceName();
}
std::array<uint8_t, 16> ConnectionServerLink::connectionUuid() const
{
    return connection->getConnectionUuid();
}
wxString ConnectionServerLink::host() const
{
    return connection->getHost();
}
int ConnectionServerLink::port() const
{
    return connection->getPort();
}

ServerVersion ConnectionServerLink::serverVersion() const
{
    // Filled from three separate reads; the protocol handler compares major, then minor, then
    // revision, for instance against 2.4.3.
    ServerVersion version;
    version.major = connection->getServerMajor();
    version.minor = connection->getServerMinor();
    version.revision = connection->getServerRevision();
    return version;
}

bool ConnectionServerLink::isServerName(const wxString& serial) const
{
    return connection->isServerName(serial);
}

bool ConnectionServerLink::isSameServer(const wxString& host, int port) const
{
    return connection->isSameServer(host, port);
}

// The message's ownership goes along: ProtocolHandler::send releases it before calling.
void ConnectionServerLink::sendToServer(uint8_t* message)
{
    connection->sendToServer(message);
}
bool ConnectionServerLink::chosenByUser() const
{
    return connection->isChosenByUser();
}
