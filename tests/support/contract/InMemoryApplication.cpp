/*
 * Stores each configuration value as text and converts it when it is read, so a number or a flag
 * shares one map with the strings. The typed writes end in the string write and the typed reads in
 * the two-argument string read. Those two and the delete take the lock themselves; it is not
 * recursive, so a method built on them must not hold it when it calls them.
 */
#include "tests/support/contract/InMemoryApplication.h"

namespace testing_support {

bool InMemoryApplication::configWriteString(const wxString& key, const wxString& value)
{
    if (refuseWrites)
        return false;
    std::lock_guard<std::mutex> lock(storeLock);
    // Log and map change under one lock, so the log's order is the order in which the values took
    // effect. Writing 1 and then 2 to a key leaves two log entries but one value, 2.
    writes.push_back({key, value});
    values[key] = value;
    return true;
}

// Stored as the toolkit's file configuration stores them.
bool InMemoryApplication::configWriteBool(const wxString& key, bool value)
{
    return configWriteString(key, value ? "1" : "0");
}

bool InMemoryApplication::configWriteInt(const wxString& key, int value, bool)
{
    return configWriteString(key, wxString::Format("%d", value));
}

bool InMemoryApplication::configDeleteEntry(const wxString& key)
{
    std::lock_guard<std::mutex> lock(storeLock);
    // Deletions are not logged, so the write log alone does not tell what is stored.
    return values.erase(key) != 0;
}

bool InMemoryApplication::configReadString(const wxString& key, wxString* value)
{
    std::lock_guard<std::mutex> lock(storeLock);
    const auto found = values.find(key);
    if (found == values.end())
        return false;
    *value = found->second;
    return true;
}

bool InMemoryApplication::configReadString(const wxString& key, wxString* value, const wxString& def)
{
    if (configReadString(key, value))
        return true;
    *value = def;
    return false;
}

wxString InMemoryApplication::configReadString(const wxString& key, const wxString& def)
{
    wxString value;
    configReadString(key, &value, def);
    return value;
}

bool InMemoryApplication::configReadLong(const wxString& key, long* value, long def)
{
    wxString text;
    // Text that is no whole number, such as 12x, counts as missing: the default replaces whatever
    // the parse left in value.
    if (configReadString(key, &text) && text.ToLong(value))
        return true;
    *value = def;
    return false;
}

long InMemoryApplication::configReadLong(const wxString& key, long def)
{
    long value = def;
    configReadLong(key, &value, def);
    return value;
}

int InMemoryApplication::configReadInt(const wxString& key, int def)
{
    return static_cast<int>(configReadLong(key, def));
}

bool InMemoryApplication::configReadBool(const wxString& key, bool def)
{
    // Any non-zero number is true; a text such as yes does not parse and gives the default.
    return configReadLong(key, def ? 1 : 0) != 0;
}

wxString InMemoryApplication::getConnectionIpAsString(uint16_t connectionId)
{
    const auto found = connectionIps.find(connectionId);
    return found == connectionIps.end() ? wxString() : found->second;
}

wxString InMemoryApplication::getSslPeerInfoString(uint16_t connectionId)
{
    const auto found = sslPeerInfo.find(connectionId);
    return found == sslPeerInfo.end() ? wxString() : found->second;
}

} // namespace testing_support
