#pragma once
// An Application for the tests that need no engine: configuration in memory
// (read and written from any thread), every write kept in order in a log the
// test reads back, and the connection texts the windows ask for set by the
// test.

#include "contract/Application.h"

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace testing_support {

class InMemoryApplication : public Application {
public:
    struct Write {
        wxString key;
        wxString value;
    };

    // Every call of Application.
#define APPLICATION_CALL(result, name, parameters) result name parameters override;
#include "contract/ApplicationCalls.def"
    // Removes a stored value; false when there was none.
    bool configDeleteEntry(const wxString& key);

    // The stored values, by key (what a restart would read).
    std::map<wxString, wxString> values;
    // Every write, in order.
    std::vector<Write> writes;
    // Refuses every write from now on (a configuration that cannot be saved).
    bool refuseWrites = false;
    std::map<uint16_t, wxString> connectionIps;
    std::map<uint16_t, wxString> sslPeerInfo;
    // False: the person may change nothing (a user outside the service's
    // administrators); each refusal is counted.
    bool administrator = true;
    int refusals = 0;
    bool confirmAdministrator() override
    {
        refusals += administrator ? 0 : 1;
        return administrator;
    }

private:
    // Held around each use of the values and the log.
    std::mutex storeLock;
};

} // namespace testing_support
