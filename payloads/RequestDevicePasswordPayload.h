#pragma once
// Asks the user for the password of one device (and a user name as well
// when askUserName is set).

#include <wx/object.h>

#include <cstdint>

class RequestDevicePasswordPayload : public wxObject {
public:
    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool askUserName = false;
};
