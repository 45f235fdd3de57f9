#include "tests/support/core/CoreTestApplication.h"

#include "core/session/ConnectionManager.h"

#include <wx/fileconf.h>

#include <cstdlib>

namespace testing_support {

CoreTestApplication::CoreTestApplication()
{
    ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
    config = std::make_unique<wxFileConfig>(wxString(), wxString(), wxString::FromUTF8(dir.file("zrui-test.ini")),
                                            wxString(), wxCONFIG_USE_LOCAL_FILE);
    driverInstallation = &installer;
}

CoreTestApplication::~CoreTestApplication() = default;

bool CoreTestApplication::configWriteString(const wxString& key, const wxString& value)
{
    std::lock_guard<std::mutex> lock(configLock);
    return config->Write(key, value);
}

bool CoreTestApplication::configWriteBool(const wxString& key, bool value)
{
    std::lock_guard<std::mutex> lock(configLock);
    return config->Write(key, value);
}

bool CoreTestApplication::configWriteInt(const wxString& key, int value, bool)
{
    std::lock_guard<std::mutex> lock(configLock);
    return config->Write(key, static_cast<long>(value));
}

bool CoreTestApplication::configDeleteEntry(const wxString& key)
{
    std::lock_guard<std::mutex> lock(configLock);
    return config->DeleteEntry(key, false);
}

bool CoreTestApplication::storedText(const wxString& key, wxString* value)
{
    std::lock_guard<std::mutex> lock(configLock);
    return config->HasEntry(key) && config->Read(key, value);
}

bool CoreTestApplication::configReadString(const wxString& key, wxString* value)
{
    return storedText(key, value);
}

bool CoreTestApplication::configReadString(const wxString& key, wxString* value, const wxString& def)
{
    if (storedText(key, value))
        return true;
    *value = def;
    return false;
}

wxString CoreTestApplication::configReadString(const wxString& key, const wxString& def)
{
    wxString value;
    configReadString(key, &value, def);
    return value;
}

// As the program's store reads numbers: a value that is not a whole decimal
// number counts as absent.
bool CoreTestApplication::configReadLong(const wxString& key, long* value, long def)
{
    wxString text;
    if (storedText(key, &text)) {
        text.Trim(true).Trim(false);
        if (!text.empty() && text.ToLong(value, 10))
            return true;
    }
    *value = def;
    return false;
}

long CoreTestApplication::configReadLong(const wxString& key, long def)
{
    long value = def;
    configReadLong(key, &value, def);
    return value;
}

int CoreTestApplication::configReadInt(const wxString& key, int def)
{
    return static_cast<int>(configReadLong(key, def));
}

bool CoreTestApplication::configReadBool(const wxString& key, bool def)
{
    long value = 0;
    return configReadLong(key, &value, 0) ? value != 0 : def;
}

wxString CoreTestApplication::getConnectionIpAsString(uint16_t connectionId)
{
    return connectionManager ? connectionManager->getConnectionIpString(connectionId) : wxString();
}

wxString CoreTestApplication::getSslPeerInfoString(uint16_t connectionId)
{
    return connectionManager ? connectionManager->getSSLPeerInfoString(connectionId) : wxString();
}

DriverServerRoute* CoreTestApplication::driverServerRoute()
{
    return connectionManager;
}

void CoreTestApplication::responseOutputter(const wxString& text)
{
    std::lock_guard<std::mutex> lock(responseLock);
    responseText += text.utf8_string() + "\n";
}

std::string CoreTestApplication::responses()
{
    std::lock_guard<std::mutex> lock(responseLock);
    return responseText;
}

void CoreTestApplication::clearResponses()
{
    std::lock_guard<std::mutex> lock(responseLock);
    responseText.clear();
}

} // namespace testing_support
