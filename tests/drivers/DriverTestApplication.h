#pragma once
// The drivers' tests run over the core's test application: the installer
// needs only the contract, the platform root and the driver link. Its texts
// for the person become log records, as in the service shape, so that a
// test reads them with the rest of the log.

#include "tests/support/core/CoreTestApplication.h"

namespace testing_support {

class DriverTestApplication : public CoreTestApplication {
public:
    DriverTestApplication() { isService = true; }
    void responseOutputter(const wxString& text) override { Application::responseOutputter(text); }
};

} // namespace testing_support
