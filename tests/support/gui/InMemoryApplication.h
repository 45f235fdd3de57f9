#pragma once
// An Application for the window tests that need no engine: configuration in
// memory, every write kept in order in a log the test reads back, and the
// connection texts the windows ask for set by the test.

#include "contract/Application.h"

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <vector>

namespace testing_support {

class InMemoryApplication : public Application {
public:
    struct Write {
        wxString key;
        wxString value;
    };

    bool configWriteString(const wxString& key, const wxString& value) override;
    bool configWriteBool(const wxString& key, bool value) override;
    bool configWriteInt(const wxString& key, int value, bool flush) override;
    bool configReadString(const wxString& key, wxString* value) override;
    bool configReadString(const wxString& key, wxString* value, const wxString& def) override;
    wxString configReadString(const wxString& key, const wxString& def) override;
    bool configReadLong(const wxString& key, long* value, long def) override;
    long configReadLong(const wxString& key, long def) override;
    int configReadInt(const wxString& key, int def) override;
    bool configReadBool(const wxString& key, bool def) override;
    wxString getConnectionIpAsString(uint16_t connectionId) override;
    wxString getSslPeerInfoString(uint16_t connectionId) override;

    // The stored values, by key (what a restart would read).
    std::map<wxString, wxString> values;
    // Every write, in order.
    std::vector<Write> writes;
    // Refuses every write from now on (a configuration that cannot be saved).
    bool refuseWrites = false;
    std::map<uint16_t, wxString> connectionIps;
    std::map<uint16_t, wxString> sslPeerInfo;
};

} // namespace testing_support
