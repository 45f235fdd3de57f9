/*
 * Sends the serial and name through the shared field-set functions. The element name is a literal,
 * so renaming the class leaves the text unchanged.
 */
#include "payloads/RenameServerPayload.h"

#include "payloads/FieldSetXml.h"

RenameServerPayload::RenameServerPayload(const wxString& serverSerial, const wxString& serverName)
    : ServerNameFields{serverSerial, serverName}
{ }

wxString RenameServerPayload::serialize(int eventId) const
{
    return serializeFieldSet("RenameServerPayload", eventId, *this);
}

bool RenameServerPayload::deserialize(const wxString& text)
{
    return deserializeFieldSet(text, *this);
}
