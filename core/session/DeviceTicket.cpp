#include "core/session/DeviceTicket.h"

#include "core/wire/MessageTypes.h"

#include <wx/log.h>

DeviceTicket DeviceTicket::refuse(uint8_t type, uint32_t serverAddress, uint16_t connectionId)
{
    // The server's answer to the release of a device that never reached the
    // driver (refused here) has nothing for it: dropped without a word.
    if (type == MSG_DEVICE_UNBIND)
        return DeviceTicket{};
    wxLogInfo("Message %d for device %u of connection %u dropped: the driver has no such device", type, serverAddress,
              connectionId);
    return DeviceTicket{};
}
