/*
 * Turns one XML text into a posted thread event. inject parses the text for the root element's
 * name and eventId, checks both against the class table here and the id table, and then posts
 * through readAndPost, which has the payload class read the same text again. Each refusal returns
 * before a post, so a caller that gets an error text knows that no event was queued.
 */
#include "pipe/SerializedEventInjector.h"

#include "contract/ThreadEvents.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/HostPortPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ReversePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleAutoUsePayload.h"
#include "pipe/IPCRequestFields.h"

#include <tinyxml2.h>

#include <cstring>

namespace {

using Poster = bool (*)(const wxString& xml, int id, wxEvtHandler* target);

// Reads the payload from the same text the injector parsed and posts it.
template <class Payload>
bool readAndPost(const wxString& xml, int id, wxEvtHandler* target)
{
    // The payload is read before the post, so a text its class rejects leaves the target without
    // an event.
    Payload payload;
    if (!payload.deserialize(xml))
        return false;
    postThreadEventPayload(target, id, payload);
    return true;
}

// Pairs an element name with the readAndPost instance for that class. A new class needs a row
// here, or inject answers that it is unknown, even for an id that is posted bare.
struct InjectableClass {
    const char* element;
    Poster post;
};

// The classes that can travel as an element; the element's name is the
// class's name, as the id table writes it.
const InjectableClass kClasses[] = {
    {"QualifiedAddressPayload", readAndPost<QualifiedAddressPayload>},
    {"StringPayload", readAndPost<StringPayload>},
    {"IgnoreDevicePayload", readAndPost<IgnoreDevicePayload>},
    {"AddressConnIdStringPayload", readAndPost<AddressConnIdStringPayload>},
    {"SetDeviceNicknamePayload", readAndPost<SetDeviceNicknamePayload>},
    {"ToggleAutoUsePayload", readAndPost<ToggleAutoUsePayload>},
    {"RenameServerPayload", readAndPost<RenameServerPayload>},
    {"HostPortPayload", readAndPost<HostPortPayload>},
    {"ReversePayload", readAndPost<ReversePayload>},
};

const InjectableClass* findClass(const char* element)
{
    // The match is exact, letter case included: "stringPayload" finds no row.
    for (const InjectableClass& row : kClasses)
        if (std::strcmp(row.element, element) == 0)
            return &row;
    return nullptr;
}

} // namespace

wxString SerializedEventInjector::inject(const wxString& xml, wxEvtHandler* target)
{
    wxScopedCharBuffer utf8 = xml.utf8_str();
    if (xml.empty() || utf8.length() == 0)
        return kXmlLoadFailed;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS)
        return kXmlLoadFailed;
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (!root)
        return kXmlLoadFailed;

    // element and idText point into the document's memory, so document has to outlive their last
    // use below.
    const char* element = root->Name();
    const char* idText = root->Attribute("eventId");
    int id = IPCRequestFields::integerOf(wxString::FromUTF8(idText ? idText : ""));
    const InjectableClass* injectable = findClass(element);
    if (!injectable)
        return wxString::Format("ERROR: EVT payload class \"%s\" is unknown", wxString::FromUTF8(element));
    if (!eventIdName(id))
        return wxString::Format("ERROR: EVT event id %d is unknown", id);
    // An id without a payload is posted bare: its handlers read none, so
    // the element only carries the id.
    const char* expected = eventPayloadClass(id);
    if (!expected) {
        postThreadEvent(target, id);
        return "OK";
    }
    // Without this test a StringPayload element sent with an id of ReversePayload would be read as
    // a StringPayload and reach a handler that expects the other class.
    if (std::strcmp(expected, element) != 0)
        return wxString::Format("ERROR: EVT event id %d carries %s, not %s", id, wxString::FromUTF8(expected),
                                wxString::FromUTF8(element));
    if (!injectable->post(xml, id, target))
        return kXmlLoadFailed;
    return "OK";
}
