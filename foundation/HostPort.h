#pragma once
// The text forms of a server or client address with its port. A host keeps
// the brackets it was typed with ("[fe80::1]") wherever it goes as text: in
// the events that carry it, in the lists ("%s:%d" of that host, so
// "[fe80::1]:5000" and "fe80::1:5000" are both list entries) and in what is
// shown and logged. Two addresses are compared, and a host is resolved,
// without its brackets.
//
// Two readers share one grammar and differ only on an unbracketed text with
// two or more colons. Typed, it is a bare IPv6 literal without a port
// ("fe80::1" takes the default). Stored, a port is always there after the
// last colon: "fe80::1:5000" is fe80::1 with port 5000.

#include <wx/string.h>

#include <cstdint>

struct HostPort {
    wxString host; // without brackets
    int32_t port = 0;
    bool bracketed = false; // the host was given in brackets
};

// Ports are written in decimal digits and lie in 1..65535.
constexpr int32_t HighestPort = 65535;

// A text the person typed (white space at both ends ignored): "host",
// "host:port", "[v6]", "[v6]:port" or a bare IPv6 literal; without a port
// the default. False for an empty host or a port that is not 1..65535
// (an empty port included); `out` is then unchanged.
bool readTypedHostPort(const wxString& text, int32_t defaultPort, HostPort& out);
// A stored entry, or any text that must hold a port: "host:port",
// "[v6]:port", or the old form of an IPv6 literal with the port after its
// last colon. False for a text without a port, an empty host or a bad port.
bool readStoredHostPort(const wxString& text, HostPort& out);
// The host an event carries ("[v6]" or a bare host), read as a typed host
// without a port; false as for readTypedHostPort.
bool readEventHost(const wxString& host, int32_t port, HostPort& out);
// The host without the brackets it may have been given in.
wxString bareHost(const wxString& host);
// The host as it was given: in brackets when it was bracketed.
wxString typedHost(const HostPort& address);
// "%s:%d" of the host as it was given and the port: a list entry.
wxString typedHostPortText(const HostPort& address);
// "host:port" for showing a host that may hold a colon, in brackets then
// (once: a host given in brackets keeps its own).
wxString hostPortText(const wxString& host, int32_t port);
