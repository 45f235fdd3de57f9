#pragma once
// The pipe's "EVT": another process (the service GUI) posts one thread event
// with its payload, written as one XML element named after the payload class
// with the id in "eventId". The id must be one of the id table. When the
// table gives the id a payload class, the element's class must be that
// class; an id without a payload is posted bare, whatever listed element
// carries it. Anything else is refused with "ERROR: ..." and nothing is
// posted, so no handler ever reads a payload of another class. The command
// is for peers that may change the service.

#include <wx/event.h>
#include <wx/string.h>

class SerializedEventInjector {
public:
    static constexpr const char* kXmlLoadFailed = "ERROR:XML load failed";

    // Main thread. Posts the event on the target and answers "OK", or
    // answers why not.
    static wxString inject(const wxString& xml, wxEvtHandler* target);
};
