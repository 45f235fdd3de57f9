#pragma once
// The application under the core's tests, at the core's height: its
// configuration in a file of its own with ZR_PLATFORM_ROOT pointing into the
// same folder, the connection manager a test makes, the driver link's slot,
// and the driver installer the link installs the stand-in driver with. The
// texts meant for the person are kept for the test to read.

#include "contract/Application.h"
#include "core/session/DriverSlot.h"
#include "drivers/DriverInstaller.h"
#include "tests/support/TestSupport.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ConnectionManager;
class wxFileConfig;

namespace testing_support {

class CoreTestApplication : public Application {
public:
    CoreTestApplication();
    ~CoreTestApplication() override;

#define APPLICATION_CALL(result, name, parameters) result name parameters override;
#include "contract/ApplicationCalls.def"
    // The connections the test's manager holds.
    DriverServerRoute* driverServerRoute() override;
    void responseOutputter(const wxString& text) override;

    bool configDeleteEntry(const wxString& key);
    const TempDir& folder() const
    {
        return dir;
    }
    // Every text for the person since the last clear, a line each.
    std::string responses();
    void clearResponses();

    // Set by the test while its manager lives; the address services and the
    // driver link's route go through it.
    ConnectionManager* connectionManager = nullptr;
    // The driver link for the connections' threads.
    DriverSlot clientDriver{nullptr};

private:
    // The stored text of a key, under the lock; false when it has none.
    bool storedText(const wxString& key, wxString* value);

    TempDir dir;
    std::mutex configLock;
    std::unique_ptr<wxFileConfig> config;
    std::mutex responseLock;
    std::string responseText;
    DriverInstaller installer{*this};
};

} // namespace testing_support
