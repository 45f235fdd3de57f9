#include "foundation/HostPort.h"

#include "foundation/LeadingInteger.h"

namespace {
int32_t portOrDefault(const wxString& text, int32_t defaultPort)
{
    const LeadingInteger parsed = readLeadingInteger(text);
    return parsed.status == LeadingIntegerStatus::Ok ? parsed.value : defaultPort;
}

size_t countColons(const wxString& text)
{
    size_t count = 0;
    for (wxUniChar c : text)
        if (c == ':')
            ++count;
    return count;
}

void splitAt(const wxString& text, size_t colon, wxString& host, int32_t& port, int32_t defaultPort)
{
    host = text.substr(0, colon);
    port = portOrDefault(text.substr(colon + 1), defaultPort);
}
} // namespace

void splitHostPort(const wxString& text, wxString& host, int32_t& port, int32_t defaultPort)
{
    wxString trimmed = text;
    trimmed.Trim(true).Trim(false);
    const size_t bracket = trimmed.find(']');
    if (bracket != wxString::npos) {
        const size_t colon = trimmed.rfind(':');
        if (colon != wxString::npos && colon > bracket) {
            splitAt(trimmed, colon, host, port, defaultPort);
            return;
        }
    } else if (countColons(trimmed) == 1) {
        splitAt(trimmed, trimmed.find(':'), host, port, defaultPort);
        return;
    }
    // No port written, or a bare IPv6 address whose colons are not a port.
    host = trimmed;
    port = defaultPort;
}
