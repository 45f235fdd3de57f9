/*
 * Leaves both directions to the shared field-set functions and adds only the element name.
 */
#include "payloads/QualifiedAddressPayload.h"

#include "payloads/FieldSetXml.h"

wxString QualifiedAddressPayload::serialize(int eventId) const
{
    return serializeFieldSet("QualifiedAddressPayload", eventId, *this);
}

bool QualifiedAddressPayload::deserialize(const wxString& text)
{
    return deserializeFieldSet(text, *this);
}
