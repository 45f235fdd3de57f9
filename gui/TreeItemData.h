#pragma once
// What each item of the main window's tree carries: its kind, and for a
// server or a device a full copy of the last event that spoke of it, so that
// the menus, the device actions and the dialogs read the item instead of
// asking the engine. An item owns its data; replacing the data deletes the
// old object.

#include <wx/treebase.h>

class TreeItemData : public wxTreeItemData {
public:
    enum Kind { Root = 0, Connection = 1, Device = 2 };

    explicit TreeItemData(int kind) : kind(kind) { }

    const int kind;
};

class RootTreeItemData : public TreeItemData {
public:
    RootTreeItemData() : TreeItemData(Root) { }
};
