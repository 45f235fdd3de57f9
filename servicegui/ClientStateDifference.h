#pragma once
// What changed between two replies of the service's client-state document,
// as the connection and device events the engine itself would post: every
// "connection" and "device" element of a "server" that did not stand, in
// the same printed form, in the previous reply; then a removal (device state
// 0, connection state 8) for each one of the previous reply whose key is
// gone. Keys: the connection id, and the connection id, "-" and address.

#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

class ClientStateDifference {
public:
    struct Change {
        bool isConnection = false;
        ConnectionEvent connection;
        DeviceEvent device;
    };

    ClientStateDifference();
    ~ClientStateDifference();
    ClientStateDifference(const ClientStateDifference&) = delete;
    ClientStateDifference& operator=(const ClientStateDifference&) = delete;

    // Applies one reply: the changes in the order they are to be posted.
    // False when the reply does not parse; the previous state is then
    // dropped, so that the next reply counts as the first.
    bool apply(const wxString& reply, std::vector<Change>& changes);
    bool hasPrevious() const { return previousStateDocument != nullptr; }

private:
    std::unique_ptr<tinyxml2::XMLDocument> previousStateDocument;
    // The previous reply exactly as received; empty while there is none.
    std::string previousStateText;
};
