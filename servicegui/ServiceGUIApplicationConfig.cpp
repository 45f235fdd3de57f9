// The service GUI's configuration: each operation is one pipe request to the
// service (two for the reads that must tell a stored value from a default),
// performed there on the service's own configuration. Nothing is cached; the
// defaults travel to the service, which applies them.

#include "contract/PipeCommands.h"
#include "servicegui/ServiceGUIApplication.h"

#include <cerrno>
#include <cstdlib>

namespace {
const char* const kWrittenReply = "OK";

// The decimal number at the start of the text, as strtol reads it: false
// when there is none or it does not fit in a long.
bool leadingLong(const wxString& text, long* value)
{
    std::string utf8 = text.utf8_string();
    const char* start = utf8.c_str();
    char* end = nullptr;
    errno = 0;
    long read = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE)
        return false;
    *value = read;
    return true;
}

// The whole text is one decimal number, white space around it allowed: what
// the service's own store counts as a stored number.
bool wholeLong(const wxString& text, long* value)
{
    wxString trimmed = text;
    trimmed.Trim(true).Trim(false);
    return !trimmed.empty() && trimmed.ToLong(value, 10);
}

const char* flagText(bool value)
{
    return value ? "1" : "0";
}
} // namespace

bool ServiceGUIApplication::configWriteString(const wxString& key, const wxString& value)
{
    wxString reply;
    return send(wxString::Format("%s,%s,%s", pipecmd::ConfigWriteString, key, value), reply) && reply == kWrittenReply;
}

bool ServiceGUIApplication::configWriteBool(const wxString& key, bool value)
{
    wxString reply;
    return send(wxString::Format("%s,%s,%s", pipecmd::ConfigWriteBool, key, flagText(value)), reply) &&
        reply == kWrittenReply;
}

bool ServiceGUIApplication::configWriteInt(const wxString& key, int value, bool flush)
{
    wxString reply;
    return send(wxString::Format("%s,%s,%d,%s", pipecmd::ConfigWriteInt, key, value, flagText(flush)), reply) &&
        reply == kWrittenReply;
}

bool ServiceGUIApplication::serviceHasKey(const wxString& key)
{
    wxString reply;
    return send(wxString::Format("%s,%s", pipecmd::ConfigHasKey, key), reply) && reply == "TRUE";
}

bool ServiceGUIApplication::configReadString(const wxString& key, wxString* value)
{
    wxString reply;
    if (!serviceHasKey(key) || !send(wxString::Format("%s,%s", pipecmd::ConfigReadString, key), reply))
        return false;
    *value = reply;
    return true;
}

bool ServiceGUIApplication::configReadString(const wxString& key, wxString* value, const wxString& def)
{
    if (!serviceHasKey(key)) {
        *value = def;
        return false;
    }
    wxString reply;
    if (!send(wxString::Format("%s,%s,%s", pipecmd::ConfigReadString, key, def), reply))
        return false;
    *value = reply;
    return true;
}

wxString ServiceGUIApplication::configReadString(const wxString& key, const wxString& def)
{
    wxString reply;
    return send(wxString::Format("%s,%s,%s", pipecmd::ConfigReadString, key, def), reply) ? reply : wxString();
}

// The stored text is read, not the service's long read: that one answers the
// default for a value that is not a number, which would pass for stored.
bool ServiceGUIApplication::configReadLong(const wxString& key, long* value, long def)
{
    wxString reply;
    if (!serviceHasKey(key) || !send(wxString::Format("%s,%s", pipecmd::ConfigReadString, key), reply) ||
        !wholeLong(reply, value)) {
        *value = def;
        return false;
    }
    return true;
}

long ServiceGUIApplication::numberReply(const wxString& request)
{
    wxString reply;
    long value = 0;
    if (!send(request, reply) || !leadingLong(reply, &value))
        return 0;
    return value;
}

long ServiceGUIApplication::configReadLong(const wxString& key, long def)
{
    return numberReply(wxString::Format("%s,%s,%ld", pipecmd::ConfigReadLong, key, def));
}

int ServiceGUIApplication::configReadInt(const wxString& key, int def)
{
    return static_cast<int>(numberReply(wxString::Format("%s,%s,%d", pipecmd::ConfigReadInt, key, def)));
}

bool ServiceGUIApplication::configReadBool(const wxString& key, bool def)
{
    wxString reply;
    if (!send(wxString::Format("%s,%s,%s", pipecmd::ConfigReadBool, key, flagText(def)), reply))
        return false;
    return reply == "1" || reply.IsSameAs("TRUE", false);
}

wxString ServiceGUIApplication::getConnectionIpAsString(uint16_t connectionId)
{
    wxString reply;
    return send(wxString::Format("%s,%u", pipecmd::GetConnectionIpAsString, static_cast<unsigned>(connectionId)), reply)
        ? reply
        : wxString();
}

wxString ServiceGUIApplication::getSslPeerInfoString(uint16_t connectionId)
{
    wxString reply;
    return send(wxString::Format("%s,%u", pipecmd::GetSslPeerInfoString, static_cast<unsigned>(connectionId)), reply)
        ? reply
        : wxString();
}

bool ServiceGUIApplication::sendServiceRequest(const wxString& request, wxString& reply)
{
    return send(request, reply);
}
