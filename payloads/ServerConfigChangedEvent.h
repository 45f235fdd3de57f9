#pragma once
// A server's configuration message, for the connection of that id (which
// takes over the name and the Farlink values except the PIN) and the server
// properties dialog.

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

class ServerConfigChangedEvent : public wxObject {
public:
    ServerConfigChangedEvent() = default;
    // farlinkId and farlinkPin point at 16 and 4 bytes (null gives zeros);
    // any non-zero flag byte is stored as true.
    ServerConfigChangedEvent(uint16_t connectionId, const wxString& serverName, const wxString& configText,
                             uint8_t farlinkAvailable, uint8_t farlinkEnabled, const uint8_t* farlinkId,
                             const uint8_t* farlinkPin, int8_t farlinkAuthorized);
    ServerConfigChangedEvent(const ServerConfigChangedEvent& other);
    ServerConfigChangedEvent& operator=(const ServerConfigChangedEvent& other) = default;

    uint16_t connectionId = 0;
    wxString serverName;
    wxString configText; // carried along; no handler reads it
    bool farlinkAvailable = false;
    bool farlinkEnabled = false;
    std::array<uint8_t, 16> farlinkId{};
    std::array<uint8_t, 4> farlinkPin{};
    int8_t farlinkAuthorized = 0;
};
