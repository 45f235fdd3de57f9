#pragma once
// The application under the core's tests, at the core's height: the
// configuration in memory, ZR_PLATFORM_ROOT in a folder of its own, the
// connection manager a test makes, the driver link's slot, and the driver
// installer the link installs the stand-in driver with. The texts meant for
// the person are kept for the test to read.

#include "core/session/DriverSlot.h"
#include "drivers/DriverInstaller.h"
#include "tests/support/TestSupport.h"
#include "tests/support/contract/InMemoryApplication.h"

#include <wx/string.h>

#include <cstdint>
#include <mutex>
#include <string>

class ConnectionManager;

namespace testing_support {

class CoreTestApplication : public InMemoryApplication {
public:
    CoreTestApplication();

    // The address services and the driver link's route go through the
    // test's manager.
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;
    DriverServerRoute* driverServerRoute() override;
    void responseOutputter(const wxString& text) override;

    const TempDir& folder() const { return dir; }
    // Every text for the person since the last clear, a line each.
    std::string responses();
    void clearResponses();

    // Set by the test while its manager lives.
    ConnectionManager* connectionManager = nullptr;
    // The driver link for the connections' threads.
    DriverSlot clientDriver{nullptr};

private:
    TempDir dir;
    std::mutex responseLock;
    std::string responseText;
    DriverInstaller installer{*this};
};

} // namespace testing_support
