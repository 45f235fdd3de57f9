#pragma once
// The main window's tree of servers and devices: a root, one item per
// server connection under it, one item per shared device under each server.
// It follows the engine's connection and device events alone; each item
// keeps a copy of the last event about it (TreeItemData and its kinds).
//
// Items are found through an index by connection id and device address, so
// that the work for one event does not grow with the number of servers.
// Children stay in the order of their texts, the tree control's own order
// (SortChildren): a new item is inserted where that order puts it, found by
// halving in a copy of the children's order kept beside the tree; an item
// whose text changed has its parent sorted again when it no longer sits
// between its neighbours. A burst of events (a
// server announcing thousands of devices, or changing all of them) is taken
// as one batch: while more events wait in the application's queue, the tree
// is frozen and the parents to sort are only noted; once the queue is empty
// each of them is sorted once and the tree thawed. Sorting after each event
// of such a burst would cost time growing with the square of its size.

#include "gui/TreeItemData.h"

#include <wx/string.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Application;
class ConnectionEvent;
class DeviceEvent;
class ConnectionTreeItemData;
class DeviceTreeItemData;

class ServerDeviceTree {
public:
    // The tree control is the frame's; the application gives the settings.
    ServerDeviceTree(wxTreeCtrl* tree, Application* application);
    ~ServerDeviceTree();
    ServerDeviceTree(const ServerDeviceTree&) = delete;
    ServerDeviceTree& operator=(const ServerDeviceTree&) = delete;

    // The sixteen icons, handed to the tree, which owns them from then on.
    void createTreeImageList();
    void createTreeRoot();

    void applyConnectionEvent(const ConnectionEvent& event);
    void applyDeviceEvent(const DeviceEvent& event);
    // The root's text: the translated root label, a blank and the text.
    void setRootLabel(const wxString& text);

    // The root collapsed: every item is folded, so that opening the root
    // again shows the servers closed.
    void onItemCollapsed(const wxTreeEvent& event);
    // Keeps the selection to items of one kind: the root, servers or devices.
    void onSelectionChanged();

    wxTreeItemId root() const { return rootItem; }
    wxTreeCtrl* control() const { return tree; }
    // The first server item with that connection id, serial or name; an
    // invalid item when there is none.
    wxTreeItemId findConnectionItemById(uint16_t connectionId) const;
    wxTreeItemId findConnectionItemBySerial(const wxString& serial) const;
    // The same walk with the serial's case not counted (a stored hot key's).
    wxTreeItemId findConnectionItemBySerialAnyCase(const wxString& serial) const;
    wxTreeItemId findConnectionItemByName(const wxString& name) const;
    wxTreeItemId findDeviceItem(uint16_t connectionId, uint32_t address) const;

    // The data of an item; nullptr for an item without data or another kind.
    TreeItemData* itemData(const wxTreeItemId& item) const;
    ConnectionTreeItemData* connectionData(const wxTreeItemId& item) const;
    DeviceTreeItemData* deviceData(const wxTreeItemId& item) const;
    // The data of the selected items of that kind, in selection order;
    // items without data or of another kind are left out.
    std::vector<const ConnectionTreeItemData*> selectedServers() const;
    std::vector<const DeviceTreeItemData*> selectedDevices() const;

private:
    struct ServerItems {
        wxTreeItemId item;
        std::unordered_map<uint32_t, wxTreeItemId> devices;
        // The device items in the tree's order.
        std::vector<wxTreeItemId> order;
    };

    // Appends a child where the order of texts puts it, after those of the
    // same text; `order` is the parent's children in the tree's order.
    wxTreeItemId insertSorted(const wxTreeItemId& parent, std::vector<wxTreeItemId>& order, const wxString& text,
                              int image, TreeItemData* data);
    void deleteChild(const wxTreeItemId& item, std::vector<wxTreeItemId>& order);
    // Whether an item whose text changed still sits between its neighbours.
    bool staysInOrder(const wxTreeItemId& item, const std::vector<wxTreeItemId>& order) const;
    // Sorts the children and reads their new order back.
    void sortChildren(const wxTreeItemId& parent, std::vector<wxTreeItemId>& order);

    void replaceData(const wxTreeItemId& item, TreeItemData* data);
    void dropDevices(ServerItems& server);
    void removeServer(uint16_t connectionId);
    bool autoExpand() const;
    // Sets the text and reports whether it changed.
    bool setText(const wxTreeItemId& item, const wxString& text);
    void addDevice(ServerItems& server, const DeviceEvent& event);
    // The children of a server, or of the root, are to be sorted: at the
    // end of the event's batch.
    void sortServerLater(uint16_t connectionId);
    void sortRootLater();
    // After each event: the batch ends when no event waits behind it.
    void endOfEvent();
    // Sorts what the batch left unsorted and thaws the tree.
    void finishBatch();
    void updateDevice(ServerItems& server, const wxTreeItemId& item, const DeviceEvent& event);
    template <class Data>
    std::vector<const Data*> selectedOf(Data* (ServerDeviceTree::*dataOf)(const wxTreeItemId&) const) const;
    wxTreeItemId findConnectionItemWhere(const std::function<bool(const ConnectionTreeItemData&)>& match) const;

    wxTreeCtrl* tree;
    Application* application;
    wxTreeItemId rootItem;
    std::unordered_map<uint16_t, ServerItems> servers;
    // The server items in the tree's order.
    std::vector<wxTreeItemId> serverOrder;
    // The parents the current batch left unsorted (the root as a flag).
    std::unordered_set<uint16_t> unsortedServers;
    bool rootUnsorted = false;
    bool frozen = false;
    bool finishQueued = false;
    // Watched by the queued end of a batch, which may run after this object
    // went (the tree control outlives it while the frame is destroyed).
    std::shared_ptr<ServerDeviceTree*> self;
};
