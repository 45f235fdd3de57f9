/*
 * Logs a dropped message and returns the default ticket, which is Lacking and tests false.
 */
#include "core/session/DeviceTicket.h"

#include <wx/log.h>

DeviceTicket DeviceTicket::refuse(uint8_t type, uint32_t serverAddress, uint16_t connectionId)
{
    wxLogInfo("Message %d for device %u of connection %u dropped: the driver has no such device", type, serverAddress,
              connectionId);
    return DeviceTicket{};
}
