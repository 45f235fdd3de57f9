#pragma once
// A request to quit; when askIfDevicesInUse is set and devices are in use,
// the user is asked first.

#include <wx/object.h>

class AppExitRequestPayload : public wxObject {
public:
    bool askIfDevicesInUse = false;
};
