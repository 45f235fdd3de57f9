/*
 * Turns control events into calls of start, stop or refresh, and sends found transports to the
 * application object as events. The control binding is made in the constructor and released by
 * unbindEvents or, at the latest, the destructor.
 */
#include "core/discovery/LookupService.h"

#include "contract/ThreadEvents.h"
#include "core/transport/Transport.h"
#include "payloads/LookupStateChangePayload.h"
#include "payloads/LookupStateControlEvent.h"

#include <wx/app.h>

#include <iterator>

// Indexed by the control command: 0 start, 1 stop, 2 refresh.
const LookupService::Command LookupService::kCommands[] = {
    &LookupService::start,
    &LookupService::stop,
    &LookupService::refresh,
};

LookupService::LookupService(Application* application, const wxString& serviceName, const wxString& serviceDescription)
    : name(serviceName), app(application), description(serviceDescription),
      control(this, {onEvent<EVT_ID_LOOKUP_STATE_CONTROL>(&LookupService::handleLookupStateControl)})
{ }

LookupService::~LookupService()
{
    control.reset();
}

void LookupService::unbindEvents()
{
    control.reset();
}

void LookupService::handleLookupStateControl(wxThreadEvent& event, const LookupStateControlEvent& control)
{
    // Every service sees every control event.
    event.Skip();
    // An empty service name addresses every service.
    if (!control.serviceName.empty() && control.serviceName != name)
        return;
    // The command indexes kCommands, so anything outside 0 to 2 is dropped; 3 would read past the
    // table.
    if (control.command < 0 || control.command >= static_cast<int32_t>(std::size(kCommands)))
        return;
    (this->*kCommands[control.command])();
}

void LookupService::postLookupStateChange(std::unique_ptr<Transport> transport, const wxString& text)
{
    // The transport is owned by this call, so it is destroyed here when no application object can
    // receive it.
    if (!transport || !appObject())
        return;
    LookupStateChangePayload payload;
    payload.setTransport(std::move(transport));
    payload.service = this;
    payload.name = text;
    payload.chosenByUser = findsChosenServers();
    postEvent<EVT_ID_LOOKUP_STATE_CHANGED>(appObject(), payload);
}
