#pragma once
// One pipe request for the main-thread dispatcher. The SyncClass belongs to
// the pipe thread that waits for the reply and outlives the handler's use of
// it; copies share the pointer and never release it.

#include <wx/object.h>
#include <wx/string.h>

class SyncClass;

class IPCRequestPayload : public wxObject {
public:
    SyncClass* sync = nullptr;
    wxString request;
};
