#pragma once
// The picture of one server connection at one moment, posted whenever the
// connection's state or the server's configuration changes, and written as
// the "connection" element of the client state.

#include "payloads/XmlElementNames.h"

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

class ConnectionEvent : public wxObject {
public:
    // Flags of `state`.
    static constexpr int32_t StateConnected = 1;
    static constexpr int32_t StateLoggedIn = 2;
    static constexpr int32_t StateConnecting = 4;
    static constexpr int32_t StateClosed = 8;

    // Connected, with or without the server's login answer handled (1 or 3):
    // a window that compares the whole state with 1 takes a logged-in server
    // for one that is not connected.
    static bool isConnected(int32_t state)
    {
        return state > 0 && (state & (StateConnected | StateClosed)) == StateConnected;
    }

    ConnectionEvent() = default;
    // Texts are copied; each byte block is copied from its first byte for
    // exactly the field's width (a null pointer gives zero bytes).
    ConnectionEvent(uint16_t connectionId, bool secure, uint8_t serverMajor, uint8_t serverMinor,
                    uint8_t serverRevision, bool remoteAdmin, const wxString& serverName, const wxString& interfaceName,
                    const wxString& hostname, const wxString& serverSerial, int32_t state, int32_t connectedTime,
                    const wxString& host, int32_t port, bool error, const uint8_t* uuid, const uint8_t* transportId,
                    bool farlinkAvailable, bool farlinkEnabled, const uint8_t* farlinkId, const uint8_t* farlinkPin,
                    int8_t farlinkAuthorized);
    // Reads a "connection" element (its name is not checked; a null element
    // gives the default object). Missing or malformed attributes give 0,
    // false, the empty text, zero bytes, or -1 for connectedTime.
    explicit ConnectionEvent(const tinyxml2::XMLElement* element);
    ConnectionEvent(const ConnectionEvent& other);
    ConnectionEvent& operator=(const ConnectionEvent& other) = default;

    // A new "connection" element of the document, not yet inserted.
    tinyxml2::XMLElement* writeConnectionXml(tinyxml2::XMLDocument& document) const;
    // The same attributes, in the same order, for an open "connection" element of
    // a printer or an element of a document.
    void writeConnectionAttributes(XmlAttributeWriter& out) const;

    wxString serverName;
    wxString interfaceName;
    wxString hostname;
    wxString host;
    wxString serverSerial;
    uint8_t serverMajor = 0;
    uint8_t serverMinor = 0;
    uint8_t serverRevision = 0;
    bool remoteAdmin = false;
    int32_t port = 0;
    bool error = false;
    bool secure = false;
    uint16_t connectionId = 0;
    int32_t state = 0;
    // Seconds since 1970-01-01 00:00 UTC; 0 before the connection is made,
    // -1 for no time.
    int32_t connectedTime = 0;
    std::array<uint8_t, 16> uuid{};
    std::array<uint8_t, 16> transportId{};
    bool farlinkAvailable = false;
    bool farlinkEnabled = false;
    std::array<uint8_t, 16> farlinkId{};
    std::array<uint8_t, 4> farlinkPin{};
    int8_t farlinkAuthorized = 0;
};
