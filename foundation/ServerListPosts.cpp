#include "foundation/ServerListPosts.h"

#include "contract/ThreadEvents.h"
#include "payloads/HostPortPayload.h"
#include "payloads/StringPayload.h"

void postHostPortEvent(int id, const wxString& host, int32_t port)
{
    HostPortPayload payload;
    payload.host = host;
    payload.port = port;
    postThreadEventPayload(appObject(), id, payload);
}

void postFarlinkEvent(int id, const wxString& address)
{
    StringPayload payload;
    payload.string = address;
    postThreadEventPayload(appObject(), id, payload);
}
