#pragma once
// An application whose configuration holds nothing: every read gives its
// default and every write is refused. For benchmarks, fuzz targets and the
// pipe's tests, which run without an engine; header-only because the fuzzing
// tree builds no test-support library.

#include "contract/Application.h"

#include <wx/string.h>

#include <cstdint>

namespace testing_support {

class DefaultsApplication : public Application {
public:
    bool configWriteString(const wxString&, const wxString&) override { return false; }
    bool configWriteBool(const wxString&, bool) override { return false; }
    bool configWriteInt(const wxString&, int, bool) override { return false; }
    bool configReadString(const wxString&, wxString*) override { return false; }
    bool configReadString(const wxString&, wxString* value, const wxString& def) override
    {
        *value = def;
        return false;
    }
    wxString configReadString(const wxString&, const wxString& def) override { return def; }
    bool configReadLong(const wxString&, long* value, long def) override
    {
        *value = def;
        return false;
    }
    long configReadLong(const wxString&, long def) override { return def; }
    int configReadInt(const wxString&, int def) override { return def; }
    bool configReadBool(const wxString&, bool def) override { return def; }
    wxString getConnectionIpAsString(uint16_t) override { return wxString(); }
    wxString getSslPeerInfoString(uint16_t) override { return wxString(); }
};

} // namespace testing_support
