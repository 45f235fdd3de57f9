#pragma once
// A server item's data: the fields of the connection's last event.

#include "gui/TreeItemData.h"
#include "payloads/ConnectionEvent.h"

class ConnectionTreeItemData : public TreeItemData, public ConnectionEvent {
public:
    explicit ConnectionTreeItemData(const ConnectionEvent& event) : TreeItemData(Connection), ConnectionEvent(event) { }
    ConnectionTreeItemData(const ConnectionTreeItemData& other) : TreeItemData(Connection), ConnectionEvent(other) { }

    // "major.minor.revision", as the version gates compare it.
    wxString versionText() const
    {
        return wxString::Format("%u.%u.%u", static_cast<unsigned>(serverMajor), static_cast<unsigned>(serverMinor),
                                static_cast<unsigned>(serverRevision));
    }
};
