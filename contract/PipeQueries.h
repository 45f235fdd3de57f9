#pragma once
// What the pipe's commands ask of the engine beyond configuration: the
// reports over the connection-state table, the connection a server name
// means, and the one listener told when a use request ends before it
// reaches a server. The engine answers them; an application that forwards
// to a service has none (Application::pipeQueries is null there).
//
// Every call is made on the main thread.

#include <wx/string.h>

#include <cstdint>
#include <string>

class UseRequestListener;

class PipeQueries {
public:
    virtual ~PipeQueries() = default;

    // The connection a server name means; -1 when there is none.
    virtual int32_t findConnectionIdByServerName(const wxString& name) = 0;
    // The reports of the pipe commands, each over the whole table.
    virtual wxString serverInfoText(const wxString& name) = 0;
    virtual wxString deviceInfoText(uint32_t address, uint16_t connectionId) = 0;
    virtual wxString deviceListText() = 0;
    // The client-state document as the UTF-8 the pipe sends: hundreds of
    // devices make it megabytes as a wide text.
    virtual std::string clientStateXml() = 0;

    // The listener of failed use requests (at most one; not owned).
    // Detaching a listener that is not the current one changes nothing.
    virtual void attachUseRequestListener(UseRequestListener* listener) = 0;
    virtual void detachUseRequestListener(UseRequestListener* listener) = 0;
};
