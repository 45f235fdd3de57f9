#pragma once
// The XML form of a payload whose fields are exactly one field set (a class
// with writeFields and readFields): the payload's element, its event id and
// the set's attributes.

#include "payloads/PayloadXmlReader.h"
#include "payloads/PayloadXmlWriter.h"

#include <wx/string.h>

template <class Fields>
wxString serializeFieldSet(const char* element, int eventId, const Fields& fields)
{
    PayloadXmlWriter writer(element);
    writer.eventId(eventId);
    fields.writeFields(writer);
    return writer.finish();
}

// False, with the fields unchanged, when the text is no payload element.
template <class Fields>
bool deserializeFieldSet(const wxString& text, Fields& fields)
{
    PayloadXmlReader reader;
    if (!reader.load(text))
        return false;
    fields.readFields(reader.attributes());
    return true;
}
