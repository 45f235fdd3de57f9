#pragma once
// A server's list of reverse clients (comma separated, may be empty).

#include <wx/object.h>
#include <wx/string.h>

class ListReverseClientsAckPayload : public wxObject {
public:
    ListReverseClientsAckPayload() = default;
    ListReverseClientsAckPayload(const wxString& serverSerial, const wxString& list)
        : serverSerial(serverSerial), list(list)
    { }

    wxString serverSerial;
    wxString list;
};
