#pragma once
// The one text form of a server or client address with its port, as typed,
// stored in a list and shown: "host:port", with an IPv6 literal in brackets
// ("[fe80::1]:5000"). The host read from a text carries no brackets; the
// writer puts them back around any host holding a colon.
//
// Two readers share one grammar and differ only on an unbracketed text with
// two or more colons. Typed, it is a bare IPv6 literal without a port
// ("fe80::1" takes the default). Stored, a port is always there, and such a
// text is an entry of the old writer, which put no brackets around IPv6
// literals: "fe80::1:5000" is fe80::1 with port 5000.

#include <wx/string.h>

#include <cstdint>

struct HostPort {
    wxString host; // without brackets
    int32_t port = 0;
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
// "host:port", with brackets around a host holding a colon.
wxString hostPortText(const wxString& host, int32_t port);
