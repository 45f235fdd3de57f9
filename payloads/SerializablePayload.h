#pragma once
// Base of the payloads that can also travel between processes: each writes
// itself as one XML element named after its class (attribute "eventId"
// first, then its fields) and reads its fields back from such an element.

#include <wx/object.h>
#include <wx/string.h>

class SerializablePayload : public wxObject {
public:
    ~SerializablePayload() override = default;

    // The element for the given thread-event id, one line ending in a line
    // feed. Cannot fail and leaves the object unchanged.
    virtual wxString serialize(int eventId) const = 0;
    // Overwrites every field from the first element of the text (missing or
    // malformed attributes give 0, false or the empty text) and returns
    // true; returns false and changes nothing when the text does not parse
    // or holds no element. Never reads "eventId".
    virtual bool deserialize(const wxString& text) = 0;

protected:
    SerializablePayload() = default;
    SerializablePayload(const SerializablePayload&) = default;
    SerializablePayload& operator=(const SerializablePayload&) = default;
};
