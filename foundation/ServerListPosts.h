#pragma once
// The server-list changes that the windows and the pipe hand to the engine,
// posted to the application object: a server by host and port, or a Farlink
// address as it stands.

#include "contract/ThreadEvents.h"
#include "payloads/HostPortPayload.h"
#include "payloads/StringPayload.h"

#include <wx/string.h>

#include <cstdint>

HostPortPayload hostPortPayload(const wxString& host, int32_t port);
StringPayload farlinkPayload(const wxString& address);

template <int Id>
void postHostPortEvent(const wxString& host, int32_t port)
{
    postEvent<Id>(appObject(), hostPortPayload(host, port));
}

template <int Id>
void postFarlinkEvent(const wxString& address)
{
    postEvent<Id>(appObject(), farlinkPayload(address));
}
