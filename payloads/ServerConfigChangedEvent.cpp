/*
 * Copies the configuration values into an event that owns its data, so the caller's id and PIN
 * buffers are needed only during construction.
 */
#include "payloads/ServerConfigChangedEvent.h"

#include <cstring>

ServerConfigChangedEvent::ServerConfigChangedEvent(uint16_t connectionId, const wxString& serverName,
                                                   const wxString& configText, uint8_t farlinkAvailable,
                                                   uint8_t farlinkEnabled, const uint8_t* farlinkId,
                                                   const uint8_t* farlinkPin, int8_t farlinkAuthorized)
    : connectionId(connectionId), serverName(serverName), configText(configText),
      farlinkAvailable(farlinkAvailable != 0), farlinkEnabled(farlinkEnabled != 0), farlinkAuthorized(farlinkAuthorized)
{
    // The member's size sets how many bytes are read, so a shorter buffer would be overrun. With
    // null, the zeros from the member initialiser stay.
    if (farlinkId != nullptr)
        std::memcpy(this->farlinkId.data(), farlinkId, this->farlinkId.size());
    if (farlinkPin != nullptr)
        std::memcpy(this->farlinkPin.data(), farlinkPin, this->farlinkPin.size());
}

// Uses the defaulted assignment, so a field added later is copied too.
ServerConfigChangedEvent::ServerConfigChangedEvent(const ServerConfigChangedEvent& other) : wxObject()
{
    *this = other;
}
