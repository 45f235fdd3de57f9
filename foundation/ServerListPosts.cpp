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

void postHostPortEvent(int id, const wxString& host, int32_t port)
{
    postThreadEventPayload(appObject(), id, hostPortPayload(host, port));
}

void postFarlinkEvent(int id, const wxString& address)
{
    postThreadEventPayload(appObject(), id, farlinkPayload(address));
}
