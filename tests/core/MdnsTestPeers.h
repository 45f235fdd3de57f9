#pragma once
// Scaffolding of the multicast DNS tests: the responder peer and the
// namespace pair (tests/support/MdnsLink.h), and a recorder of the
// transports that lookup services hand over.

#include "contract/ThreadEvents.h"
#include "core/discovery/LookupService.h"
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
    {
        appObject()->Bind(wxEVT_THREAD, &HandOverRecorder::handle, this, EVT_ID_LOOKUP_STATE_CHANGED);
        appObject()->Bind(wxEVT_THREAD, &HandOverRecorder::handleLabel, this, EVT_ID_TREE_ROOT_LABEL);
    }
    ~HandOverRecorder()
    {
        appObject()->Unbind(wxEVT_THREAD, &HandOverRecorder::handle, this, EVT_ID_LOOKUP_STATE_CHANGED);
        appObject()->Unbind(wxEVT_THREAD, &HandOverRecorder::handleLabel, this, EVT_ID_TREE_ROOT_LABEL);
        // Events still queued would reach a recorder that is gone.
        appObject()->ProcessPendingEvents();
    }
    HandOverRecorder(const HandOverRecorder&) = delete;
    HandOverRecorder& operator=(const HandOverRecorder&) = delete;

    std::vector<Found> found;
    std::vector<std::string> labels;

private:
    void handle(wxThreadEvent& event)
    {
        event.Skip();
        LookupStateChangePayload payload;
        std::unique_ptr<Transport> transport = LookupService::takeAnnouncedTransport(event, payload);
        if (!transport)
            return;
        found.push_back({std::string(transport->getHost().utf8_str()), transport->getPort(), transport->isSSL(),
                         std::string(payload.name.utf8_str()), payload.service, payload.chosenByUser});
    }
    void handleLabel(wxThreadEvent& event)
    {
        event.Skip();
        labels.push_back(std::string(event.GetString().utf8_str()));
    }
};

} // namespace mdns_test
