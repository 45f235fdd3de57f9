// Using and stopping devices: each handler hands its event to the device-use
// part. Also the pipe's queries, answered from the connection-state table.

#include "engine/LocalApplication.h"

#include "engine/ClientStateReports.h"
#include "contract/ThreadEvents.h"
#include "payloads/BindAckEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/UnbindAckEvent.h"

void LocalApplication::handleUseDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        deviceUse.use(request);
}

void LocalApplication::handleServerUseDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        deviceUse.serverUse(request);
}

void LocalApplication::handleBindAck(wxThreadEvent& event)
{
    BindAckEvent ack;
    if (readEventPayload(event, ack))
        deviceUse.bindAnswered(ack);
}

void LocalApplication::handleUnbindAck(wxThreadEvent& event)
{
    UnbindAckEvent ack;
    if (readEventPayload(event, ack))
        deviceUse.unbindAnswered(ack);
}

void LocalApplication::handleLocalAddressFreed(wxThreadEvent&)
{
    deviceUse.localAddressFreed();
}

void LocalApplication::handleStopUsingDevice(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        deviceUse.stop(request);
}

void LocalApplication::handleStopUsingAll(wxThreadEvent&)
{
    deviceUse.stopAll();
}

void LocalApplication::handleStopUsingAllLocal(wxThreadEvent&)
{
    deviceUse.stopAllLocal();
}

void LocalApplication::handlePortPower(wxThreadEvent& event)
{
    QualifiedAddressPayload request;
    if (readEventPayload(event, request))
        deviceUse.powerCycle(request);
}

bool LocalApplication::mayStopOtherClientsDevices() const
{
    return adminMode || isService;
}

wxString LocalApplication::serverInfoText(const wxString& name)
{
    return ClientStateReports(*this, connectionStates).serverInfoText(name);
}

wxString LocalApplication::deviceInfoText(uint32_t address, uint16_t connectionId)
{
    return ClientStateReports(*this, connectionStates).deviceInfoText(address, connectionId);
}

wxString LocalApplication::deviceListText()
{
    return ClientStateReports(*this, connectionStates).deviceListText();
}

std::string LocalApplication::clientStateXml()
{
    return ClientStateReports(*this, connectionStates).clientStateXml();
}

void LocalApplication::attachUseRequestListener(UseRequestListener* listener)
{
    deviceUse.attachUseRequestListener(listener);
}

void LocalApplication::detachUseRequestListener(UseRequestListener* listener)
{
    deviceUse.detachUseRequestListener(listener);
}
