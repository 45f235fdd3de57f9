#pragma once
// The pipe's client side: one request, one reply, on a connection of its own.
// Its two steps work on UTF-8 bytes and use nothing of the toolkit, so that
// the program's control switch runs them before any of the toolkit is
// loaded; the toolkit's strings go through sendIPCRequest.

#include <string>

class wxString;

// The pipe every shape of the program meets at.
inline constexpr const char* kIpcPipeName = "\\\\.\\pipe\\zrclient";

class WindowsIPCClient {
public:
    // True when a reply was read into `reply`; false with `error` set to one
    // of the client's "ERROR: ..." texts. Safe from any thread; waits for
    // the reply without a time limit.
    static bool sendIPCRequest(const wxString& request, wxString& reply, wxString& error, const wxString& pipeName);
    // The same on the pipe every shape meets at.
    static bool sendIPCRequest(const wxString& request, wxString& reply, wxString& error);

    // A connection to the pipe: its socket, or -1 with `error` set.
    struct Connection {
        int socket = -1;
        std::string error;
        // The server end belonged to neither root nor this user; what it
        // was, for the log.
        bool refused = false;
        std::string refusedEnd;
    };
    // Waits while the server's queue is full, at most a second.
    static Connection openPipe(const std::string& pipeName);
    // Sends the request on the connected socket and reads the reply, cut at
    // its first NUL; closes the socket. False with `error` set.
    static bool exchange(int socket, const std::string& request, std::string& reply, std::string& error);

    static const char* const kNotRunningText;
    static const char* const kBusyTimeoutText;
};
