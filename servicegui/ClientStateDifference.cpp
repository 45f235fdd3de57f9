/*
 * Turns successive state replies into events by comparing each one with the reply before it. New
 * and altered elements are found by searching the old text for their printed form, removed ones by
 * looking for their keys. The parsed document and its text are kept as a pair for the next call,
 * and are replaced or dropped together.
 */
#include "servicegui/ClientStateDifference.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>

namespace {
const char* const kServer = "server";
const char* const kConnection = "connection";
const char* const kDevice = "device";

std::string attributeText(const tinyxml2::XMLElement& element, const char* name)
{
    const char* value = element.Attribute(name);
    return value ? value : "";
}

// Connection 3 with address 7 gives "3-7". The address alone would not do, since two connections
// may each have a device at the same one.
std::string deviceKey(const tinyxml2::XMLElement& device)
{
    return attributeText(device, "connectionId") + "-" + attributeText(device, "address");
}

// The element on its own, as the writer of the document prints it: the
// same characters that stand inside the reply for an unchanged element.
std::string printedAlone(const tinyxml2::XMLElement& element)
{
    tinyxml2::XMLPrinter printer(nullptr, false, 0);
    element.Accept(&printer);
    return printer.CStr();
}

bool named(const tinyxml2::XMLElement& element, const char* name)
{
    return std::strcmp(element.Name(), name) == 0;
}

// Every "connection" and "device" below a "server" child of the root, in
// document order.
template <class Visit>
void walkState(const tinyxml2::XMLDocument& document, Visit visit)
{
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!root)
        return;
    for (const tinyxml2::XMLElement* server = root->FirstChildElement(kServer); server;
         server = server->NextSiblingElement(kServer)) {
        for (const tinyxml2::XMLElement* item = server->FirstChildElement(); item; item = item->NextSiblingElement()) {
            if (named(*item, kConnection) || named(*item, kDevice))
                visit(*item, named(*item, kConnection));
        }
    }
}

bool contains(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

ClientStateDifference::Change connectionChange(const tinyxml2::XMLElement& element)
{
    ClientStateDifference::Change change;
    change.isConnection = true;
    change.connection = ConnectionEvent(&element);
    return change;
}

ClientStateDifference::Change deviceChange(const tinyxml2::XMLElement& element)
{
    ClientStateDifference::Change change;
    change.device = DeviceEvent(&element);
    return change;
}
} // namespace

// Defined here and not in the header, where XMLDocument is only declared: destroying the
// unique_ptr needs the complete type.
ClientStateDifference::ClientStateDifference() = default;
ClientStateDifference::~ClientStateDifference() = default;

bool ClientStateDifference::apply(const wxString& reply, std::vector<Change>& changes)
{
    changes.clear();
    // A text that cannot be converted counts as empty, which does not parse.
    wxScopedCharBuffer utf8 = reply.utf8_str();
    std::string text(utf8.data() ? utf8.data() : "", utf8.length());
    // Whitespace in text is kept as received; if it were collapsed, an unchanged element could
    // print differently from the earlier reply and be reported again.
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document->Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        previousStateDocument.reset();
        previousStateText.clear();
        return false;
    }

    // The keys of unchanged elements are collected as well, or they would be taken for removed
    // below. An element that changed but kept its key gives one change and no removal.
    std::vector<std::string> presentConnections;
    std::vector<std::string> presentDevices;
    walkState(*document, [&](const tinyxml2::XMLElement& item, bool isConnection) {
        (isConnection ? presentConnections : presentDevices)
            .push_back(isConnection ? attributeText(item, "connectionId") : deviceKey(item));
        // Without an earlier reply the text is empty and nothing is found in it, so every element
        // is reported.
        if (previousStateText.find(printedAlone(item)) == std::string::npos)
            changes.push_back(isConnection ? connectionChange(item) : deviceChange(item));
    });
    if (previousStateDocument) {
        walkState(*previousStateDocument, [&](const tinyxml2::XMLElement& item, bool isConnection) {
            if (isConnection && !contains(presentConnections, attributeText(item, "connectionId"))) {
                changes.push_back(connectionChange(item));
                // The old element still carries its last state from before the removal, so the
                // closed state has to be set over it.
                changes.back().connection.state = ConnectionEvent::StateClosed;
            } else if (!isConnection && !contains(presentDevices, deviceKey(item))) {
                changes.push_back(deviceChange(item));
                changes.back().device.state = 0;
            }
        });
    }
    // Comes last, because the removals are read from the old document and the search needs the old
    // text.
    previousStateDocument = std::move(document);
    previousStateText = std::move(text);
    return true;
}
