#include "service/ServiceStopRelay.h"

#include "contract/ThreadEvents.h"
#include "payloads/AppExitRequestPayload.h"

namespace {
void postExitRequest(wxEvtHandler* application)
{
    AppExitRequestPayload request;
    request.askIfDevicesInUse = false;
    postThreadEventPayload(application, EVT_ID_APP_EXIT_REQUEST, request);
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

void ServiceStopRelay::post(int eventId)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (application)
        postThreadEvent(application, eventId);
}

void ServiceStopRelay::handOver(wxEvtHandler* given)
{
    std::lock_guard<std::mutex> lock(mutex);
    application = given;
    if (application && pendingStop) {
        pendingStop = false;
        postExitRequest(application);
    }
}
