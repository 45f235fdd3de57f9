#pragma once
// The pipe's "EVT": another process (the service GUI) posts one thread event
// with its payload, written as one XML element named after the payload class
// with the id in "eventId". The element's class must be the class that the
// id's handlers read (the id table states it), and the id must be one the
// service GUI forwards; anything else is refused with "ERROR: ..." and
// nothing is posted, so no handler ever reads a payload of another class.

#include <wx/event.h>
#include <wx/string.h>

class SerializedEventInjector {
public:
    static constexpr const char* kXmlLoadFailed = "ERROR:XML load failed";

    // Main thread. Posts the event on the target and answers "OK", or
    // answers why not.
    static wxString inject(const wxString& xml, wxEvtHandler* target);
};
