#pragma once
// The pipe's client side: one request, one reply, on a connection of its own.

#include <wx/object.h>
#include <wx/string.h>

// The pipe every shape of the program meets at.
inline constexpr const char* kIpcPipeName = "\\\\.\\pipe\\zrclient";

class WindowsIPCClient : public wxObject {
public:
    // True when a reply was read into `reply`; false with `error` set to one
    // of the client's "ERROR: ..." texts. Safe from any thread; waits for
    // the reply without a time limit.
    static bool sendIPCRequest(const wxString& request, wxString& reply, wxString& error,
                               const wxString& pipeName = kIpcPipeName);

    static const char* const kNotRunningText;
    static const char* const kBusyTimeoutText;
};
