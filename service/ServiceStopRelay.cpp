/*
 * Sends a stop to the application as an exit request, or keeps it as a flag; one mutex guards both
 * sides.
 */
#include "service/ServiceStopRelay.h"

#include "contract/ThreadEvents.h"
#include "payloads/AppExitRequestPayload.h"

namespace {
void postExitRequest(wxEvtHandler* application)
{
    AppExitRequestPayload request;
    request.askIfDevicesInUse = false;
    postEvent<EVT_ID_APP_EXIT_REQUEST>(application, request);
}
} // namespace

void ServiceStopRelay::requestStop()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (application)
        postExitRequest(application);
    else
        pendingStop = true;
}

void ServiceStopRelay::handOver(wxEvtHandler* given)
{
    std::lock_guard<std::mutex> lock(mutex);
    application = given;
    if (application && pendingStop) {
        // However many stops came early, one exit request is queued.
        pendingStop = false;
        postExitRequest(application);
    }
}
