#pragma once
// Scaffolding of the multicast DNS tests: the responder peer and the
// namespace pair (tests/support/MdnsLink.h), and a recorder of the
// transports that lookup services hand over.

#include "contract/ThreadEvents.h"
#include "contract/EventBindings.h"
#include "core/transport/Transport.h"
#include "payloads/LookupStateChangePayload.h"
#include "tests/support/MdnsLink.h"

#include <wx/app.h>

#include <memory>
#include <string>
#include <vector>

namespace mdns_test {

// Records every transport handed over with thread event 12 and takes
// ownership of it, as the connection manager would.
class HandOverRecorder {
public:
    struct Found {
        std::string host;
        int port = 0;
        bool tls = false;
        std::string name;
        const void* service = nullptr;
        bool chosenByUser = false;
    };

    HandOverRecorder()
        : bindings(this,
                   {onEvent<EVT_ID_LOOKUP_STATE_CHANGED>(&HandOverRecorder::handle),
                    onEvent<EVT_ID_TREE_ROOT_LABEL>(&HandOverRecorder::handleLabel)})
    { }
    ~HandOverRecorder()
    {
        bindings.reset();
        // Events still queued would reach a recorder that is gone.
        appObject()->ProcessPendingEvents();
    }
    HandOverRecorder(const HandOverRecorder&) = delete;
    HandOverRecorder& operator=(const HandOverRecorder&) = delete;

    std::vector<Found> found;
    std::vector<std::string> labels;

private:
    void handle(wxThreadEvent& event, LookupStateChangePayload payload)
    {
        event.Skip();
        std::unique_ptr<Transport> transport = payload.takeTransport();
        if (!transport)
            return;
        found.push_back({std::string(transport->getHost().utf8_str()), transport->getPort(), transport->isSSL(),
                         std::string(payload.name.utf8_str()), payload.service, payload.chosenByUser});
    }
    void handleLabel(wxThreadEvent& event, const wxString& label)
    {
        event.Skip();
        labels.push_back(std::string(label.utf8_str()));
    }

    EventBindings bindings;
};

} // namespace mdns_test
