/*
 * Passes address, peer and driver-route questions to the connection manager a test plugs in, and
 * collects response texts under a lock separate from the configuration's. Without a manager the
 * two texts are empty and the route is null.
 */
#include "tests/support/core/CoreTestApplication.h"

#include "core/session/ConnectionManager.h"

#include <cstdlib>

namespace testing_support {

CoreTestApplication::CoreTestApplication()
{
    ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
    driverInstallation = &installer;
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
    // Texts are joined in arrival order, each ended by a newline, so a followed by b reads back as
    // two lines.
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
