#include "foundation/HostPort.h"

namespace {
enum class Form { Typed, Stored };

bool readPort(const wxString& text, int32_t& port)
{
    if (text.empty() || text.length() > 5)
        return false;
    long value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (static_cast<long>(c.GetValue()) - '0');
    }
    if (value < 1 || value > HighestPort)
        return false;
    port = static_cast<int32_t>(value);
    return true;
}

// No host name or address holds a control character, and a NUL would end
// the host wherever the text is handed on as a C string.
bool hasControlCharacter(const wxString& host)
{
    for (wxUniChar c : host)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The host without white space at its ends, which no reader or writer keeps,
// and with no bracket of its own, which the written form could not hold.
bool accept(HostPort& read, HostPort& out)
{
    read.host.Trim(true).Trim(false);
    if (read.host.empty() || read.host.find_first_of("[]") != wxString::npos || hasControlCharacter(read.host))
        return false;
    out = read;
    return true;
}

// "[host]" or "[host]:port".
bool readBracketed(const wxString& text, int32_t defaultPort, Form form, HostPort& out)
{
    const size_t close = text.find(']');
    if (close == wxString::npos)
        return false;
    HostPort read;
    read.host = text.substr(1, close - 1);
    read.bracketed = true;
    const wxString rest = text.substr(close + 1);
    if (rest.empty()) {
        if (form == Form::Stored)
            return false;
        read.port = defaultPort;
    } else if (rest[0] != ':' || !readPort(rest.substr(1), read.port)) {
        return false;
    }
    return accept(read, out);
}

bool readHostPort(const wxString& text, int32_t defaultPort, Form form, HostPort& out)
{
    wxString trimmed = text;
    trimmed.Trim(true).Trim(false);
    if (trimmed.StartsWith("["))
        return readBracketed(trimmed, defaultPort, form, out);
    const size_t first = trimmed.find(':');
    const size_t last = trimmed.rfind(':');
    HostPort read;
    if (first == wxString::npos || (form == Form::Typed && first != last)) {
        // No port, or a bare IPv6 literal whose colons are not a port.
        if (form == Form::Stored)
            return false;
        read.host = trimmed;
        read.port = defaultPort;
    } else {
        read.host = trimmed.substr(0, last);
        if (!readPort(trimmed.substr(last + 1), read.port))
            return false;
    }
    return accept(read, out);
}
} // namespace

bool readTypedHostPort(const wxString& text, int32_t defaultPort, HostPort& out)
{
    return readHostPort(text, defaultPort, Form::Typed, out);
}

bool readStoredHostPort(const wxString& text, HostPort& out)
{
    return readHostPort(text, 0, Form::Stored, out);
}

bool readEventHost(const wxString& host, int32_t port, HostPort& out)
{
    if (port < 1 || port > HighestPort)
        return false;
    wxString trimmed = host;
    trimmed.Trim(true).Trim(false);
    HostPort read;
    read.port = port;
    read.bracketed = trimmed.length() >= 2 && trimmed.StartsWith("[") && trimmed.EndsWith("]");
    read.host = read.bracketed ? trimmed.substr(1, trimmed.length() - 2) : trimmed;
    // A bare host with one colon would read back as a host and a port.
    const size_t colon = read.host.find(':');
    if (!read.bracketed && colon != wxString::npos && colon == read.host.rfind(':'))
        return false;
    return accept(read, out);
}

wxString bareHost(const wxString& host)
{
    if (host.length() >= 2 && host.StartsWith("[") && host.EndsWith("]"))
        return host.Mid(1, host.length() - 2);
    return host;
}

wxString typedHost(const HostPort& address)
{
    return address.bracketed ? "[" + address.host + "]" : address.host;
}

wxString typedHostPortText(const HostPort& address)
{
    // Joined, not formatted: a format stops at a NUL in the host.
    return typedHost(address) + wxString::Format(":%d", address.port);
}

wxString hostPortText(const wxString& host, int32_t port)
{
    const bool bare = host.find(':') == wxString::npos || (host.StartsWith("[") && host.EndsWith("]"));
    const wxString shown = bare ? host : "[" + host + "]";
    return shown + wxString::Format(":%d", port);
}
