#pragma once
// The application under the pipe's tests, at the pipe's height: the
// configuration's defaults, ZR_PLATFORM_ROOT in a folder of its own (where
// the pipe's socket is made), and pipe queries that know no connection but
// keep the listener of failed use requests, as the engine does.

#include "contract/PipeQueries.h"
#include "tests/support/TestSupport.h"
#include "tests/support/contract/DefaultsApplication.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace testing_support {

class PipeTestApplication : public DefaultsApplication, public PipeQueries {
public:
    PipeTestApplication();
    const TempDir& folder() const { return dir; }

    PipeQueries* pipeQueries() override { return this; }
    int32_t findConnectionIdByServerName(const wxString&) override { return -1; }
    wxString serverInfoText(const wxString&) override { return wxString(); }
    wxString deviceInfoText(uint32_t, uint16_t) override { return wxString(); }
    wxString deviceListText() override { return wxString(); }
    std::string clientStateXml() override { return std::string(); }
    void attachUseRequestListener(UseRequestListener* listener) override { useRequestListener = listener; }
    void detachUseRequestListener(UseRequestListener* listener) override;

    // The listener the pipe server attached; not owned.
    UseRequestListener* useRequestListener = nullptr;

private:
    TempDir dir;
};

} // namespace testing_support
