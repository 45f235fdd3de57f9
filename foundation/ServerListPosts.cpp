/*
 * Fills the payloads that the header's posting templates send; host, port and address go in
 * unchanged.
 */
#include "foundation/ServerListPosts.h"

HostPortPayload hostPortPayload(const wxString& host, int32_t port)
{
    HostPortPayload payload;
    payload.host = host;
    payload.port = port;
    return payload;
}

StringPayload farlinkPayload(const wxString& address)
{
    StringPayload payload;
    payload.string = address;
    return payload;
}
