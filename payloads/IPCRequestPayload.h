#pragma once
// One pipe request for the main-thread dispatcher. The PipeRequest belongs
// to the pipe thread that waits for the reply and outlives the handler's use
// of it; copies share the pointer and never release it.

#include <wx/object.h>
#include <wx/string.h>

class PipeRequest;

class IPCRequestPayload : public wxObject {
public:
    PipeRequest* pending = nullptr;
    wxString request;
};
