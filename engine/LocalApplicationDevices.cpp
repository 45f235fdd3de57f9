// The device-use part's questions to the engine, and the pipe's queries,
// answered from the connection-state table.

#include "engine/LocalApplication.h"

#include "engine/ClientStateReports.h"

// Either flag alone is enough: administrator mode, or running as the service.
bool LocalApplication::mayStopOtherClientsDevices() const
{
    return adminMode || isService;
}

wxString LocalApplication::serverInfoText(const wxString& name)
{
    // The report object lives only for this statement and is handed the table itself; no hold is
    // taken here, unlike in the handlers that change the table.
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

int32_t LocalApplication::findConnectionIdByServerName(const wxString& name)
{
    return connectionStates.hold().findConnectionIdByServerName(name);
}

// The application keeps no pointer of its own: the listener is registered with the device-use
// part, so detaching has to go through the same part.
void LocalApplication::attachUseRequestListener(UseRequestListener* listener)
{
    deviceUse.attachUseRequestListener(listener);
}

void LocalApplication::detachUseRequestListener(UseRequestListener* listener)
{
    deviceUse.detachUseRequestListener(listener);
}
