/*
 * Keeps the tree control in step with connection and device events. The servers map leads from a
 * connection id to its tree item and from there to its devices by address, and the order vectors
 * mirror the sorted children, so that new items go straight to their place. Each event ends in
 * endOfEvent, which puts off sorting and painting while more events wait. Renamed items are only
 * noted as unsorted, and finishBatch sorts them and thaws the tree. The root must be created
 * before the first event. The data objects belong to the tree items and are replaced by later
 * events.
 */
#include "gui/ServerDeviceTree.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "foundation/Language.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/EmbeddedIcon.h"
#include "gui/TreeItemLooks.h"

#include <wx/app.h>
#include <wx/imaglist.h>

#include <algorithm>

using namespace tree_looks;

namespace {
constexpr int kIconSize = 16;
} // namespace

// self holds a pointer to this object that queued calls watch through a weak_ptr; it expires with
// the tree object.
ServerDeviceTree::ServerDeviceTree(wxTreeCtrl* tree, Application* application)
    : tree(tree), application(application), self(std::make_shared<ServerDeviceTree*>(this))
{ }

ServerDeviceTree::~ServerDeviceTree() = default;

void ServerDeviceTree::sortServerLater(uint16_t connectionId)
{
    // Noting the same server again during a batch still leads to a single sort.
    unsortedServers.insert(connectionId);
}

void ServerDeviceTree::sortRootLater()
{
    rootUnsorted = true;
}

// With nothing waiting, the batch ends at once. Otherwise the tree is frozen and one finish is
// queued, however many events arrive before it runs.
void ServerDeviceTree::endOfEvent()
{
    wxAppConsole* app = wxTheApp;
    if (!app || !app->HasPendingEvents()) {
        finishBatch();
        return;
    }
    // More events wait: the paints in between would lay out the whole tree
    // each time, so it stays frozen until the batch ends.
    if (!frozen) {
        // wxWidgets counts Freeze calls, so the flag makes sure that one Freeze is matched by one
        // Thaw.
        tree->Freeze();
        frozen = true;
    }
    if (finishQueued)
        return;
    finishQueued = true;
    // The queued call may run after this object is gone; it then finds the weak_ptr expired and
    // does nothing.
    std::weak_ptr<ServerDeviceTree*> watched = self;
    // Queued behind the events that wait now; those that come meanwhile
    // find it queued and wait for the next end.
    tree->CallAfter([watched] {
        if (auto alive = watched.lock()) {
            (*alive)->finishQueued = false;
            (*alive)->finishBatch();
        }
    });
}

void ServerDeviceTree::finishBatch()
{
    for (uint16_t connectionId : unsortedServers) {
        // The server may have been removed since it was noted, so its id is looked up again.
        auto found = servers.find(connectionId);
        if (found != servers.end())
            sortChildren(found->second.item, found->second.order);
    }
    unsortedServers.clear();
    if (rootUnsorted)
        sortChildren(rootItem, serverOrder);
    rootUnsorted = false;
    if (frozen) {
        frozen = false;
        tree->Thaw();
    }
    tree->Refresh();
}

// Searches the order vector and uses the index found there as the position in the tree, which
// works only while both list the same children. With "Alpha" and "Gamma" present, "Beta" goes to
// position 1; an equal text goes behind those already there. If a rename has left the order
// unsorted, the sort pending for the end of the batch puts the new item right too.
wxTreeItemId ServerDeviceTree::insertSorted(const wxTreeItemId& parent, std::vector<wxTreeItemId>& order,
                                            const wxString& text, int image, TreeItemData* data)
{
    // The comparison of the tree's own sorting (wxTreeCtrl::OnCompareItems).
    auto at = std::upper_bound(order.begin(), order.end(), text, [this](const wxString& t, const wxTreeItemId& item) {
        return wxStrcmp(t, tree->GetItemText(item)) < 0;
    });
    const size_t position = static_cast<size_t>(at - order.begin());
    const wxTreeItemId item = tree->InsertItem(parent, position, text, image, -1, data);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(position), item);
    return item;
}

void ServerDeviceTree::deleteChild(const wxTreeItemId& item, std::vector<wxTreeItemId>& order)
{
    // The item leaves the vector as well as the tree; a leftover entry would shift the positions
    // insertSorted computes.
    auto found = std::find(order.begin(), order.end(), item);
    if (found != order.end())
        order.erase(found);
    tree->Delete(item);
}

// Comparing the two neighbours is enough to see whether a rename moved the item. Between "Alpha"
// and "Gamma", "Beta" stays and "Omega" does not; equal texts count as in order. An item missing
// from the vector gives false and so leads to a sort.
bool ServerDeviceTree::staysInOrder(const wxTreeItemId& item, const std::vector<wxTreeItemId>& order) const
{
    auto at = std::find(order.begin(), order.end(), item);
    if (at == order.end())
        return false;
    const wxString text = tree->GetItemText(item);
    if (at != order.begin() && wxStrcmp(tree->GetItemText(*(at - 1)), text) > 0)
        return false;
    return at + 1 == order.end() || wxStrcmp(text, tree->GetItemText(*(at + 1))) <= 0;
}

void ServerDeviceTree::sortChildren(const wxTreeItemId& parent, std::vector<wxTreeItemId>& order)
{
    tree->SortChildren(parent);
    // The vector is read back from the tree instead of being sorted itself, so that items with
    // equal texts have the same order in both.
    order.clear();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(parent, cookie); item.IsOk();
         item = tree->GetNextChild(parent, cookie))
        order.push_back(item);
}

void ServerDeviceTree::createTreeImageList()
{
    auto* images = new wxImageList(kIconSize, kIconSize, true, ImageCount);
    // Items refer to images by index, so the files must be listed in the order of the image
    // constants.
    for (const char* file : kImageFiles)
        images->Add(loadEmbeddedBitmap(file));
    // AssignImageList, unlike SetImageList, makes the tree the owner of the list.
    tree->AssignImageList(images);
}

void ServerDeviceTree::createTreeRoot()
{
    rootItem = tree->AddRoot(translate("TREE_ROOT_LABEL"), ImageRoot, ImageRoot, new RootTreeItemData);
}

void ServerDeviceTree::setRootLabel(const wxString& text)
{
    tree->SetItemText(rootItem, translate("TREE_ROOT_LABEL") + " " + text);
}

bool ServerDeviceTree::autoExpand() const
{
    return application->read(cfg::AutoExpandTree);
}

// Returns whether the text changed, which tells callers that the item may be out of order. An
// equal text is not set again.
bool ServerDeviceTree::setText(const wxTreeItemId& item, const wxString& text)
{
    if (tree->GetItemText(item) == text)
        return false;
    tree->SetItemText(item, text);
    return true;
}

// Updates or adds the server's item first, then handles an error or a removal. An error clears the
// devices but keeps the server; a removal clears both.
void ServerDeviceTree::applyConnectionEvent(const ConnectionEvent& event)
{
    const ServerLook look = serverLook(event);
    auto found = servers.find(event.connectionId);
    if (found != servers.end()) {
        const wxTreeItemId item = found->second.item;
        const bool moved = setText(item, look.text);
        replaceData(item, new ConnectionTreeItemData(event));
        tree->SetItemImage(item, look.image);
        if (moved && !staysInOrder(item, serverOrder))
            sortRootLater();
    } else if (look.remove) {
        // A connection that closed before it ever had an item.
        endOfEvent();
        return;
    } else {
        const wxTreeItemId item =
            insertSorted(rootItem, serverOrder, look.text, look.image, new ConnectionTreeItemData(event));
        // From here on found points to the server's entry on both paths, which dropDevices relies
        // on.
        found = servers.emplace(event.connectionId, ServerItems{item, {}, {}}).first;
    }
    if (ConnectionEvent::isConnected(event.state) && autoExpand())
        tree->Expand(rootItem);
    if (event.error || look.remove)
        dropDevices(found->second);
    // removeServer erases the entry, so found must not be used after this call.
    if (look.remove)
        removeServer(event.connectionId);
    endOfEvent();
}

// The tree control does not delete the data it replaces.
void ServerDeviceTree::replaceData(const wxTreeItemId& item, TreeItemData* data)
{
    wxTreeItemData* old = tree->GetItemData(item);
    // The new data is in place before the old is deleted, so the item never points at freed
    // memory. Data pointers taken from the tree earlier are invalid after this.
    tree->SetItemData(item, data);
    delete old;
}

void ServerDeviceTree::dropDevices(ServerItems& server)
{
    // The map, the order and the tree's children are emptied together, as they hold the same
    // items.
    server.devices.clear();
    server.order.clear();
    tree->DeleteChildren(server.item);
}

void ServerDeviceTree::removeServer(uint16_t connectionId)
{
    auto found = servers.find(connectionId);
    // The item is copied before the erase, which destroys the entry it comes from. The id must be
    // known here; it is not checked.
    const wxTreeItemId item = found->second.item;
    servers.erase(found);
    deleteChild(item, serverOrder);
}

// State 0 means that the device is gone. An event for an unknown connection changes nothing in the
// tree but still goes through endOfEvent, so a waiting batch can finish.
void ServerDeviceTree::applyDeviceEvent(const DeviceEvent& event)
{
    auto server = servers.find(event.connectionId);
    if (server != servers.end()) {
        auto device = server->second.devices.find(event.address);
        if (device == server->second.devices.end()) {
            // A device that is gone and never had an item stays out.
            if (event.state != 0)
                addDevice(server->second, event);
        } else if (event.state == 0) {
            // Copied first, because erasing the map entry invalidates the iterator.
            const wxTreeItemId item = device->second;
            server->second.devices.erase(device);
            deleteChild(item, server->second.order);
        } else {
            updateDevice(server->second, device->second, event);
        }
    }
    endOfEvent();
}

void ServerDeviceTree::addDevice(ServerItems& server, const DeviceEvent& event)
{
    const DeviceLook look = deviceLook(event);
    const wxTreeItemId item =
        insertSorted(server.item, server.order, look.label, deviceIconIndex(event), new DeviceTreeItemData(event));
    // Already bound by this client (a restart, the service GUI's first poll).
    if (look.bold)
        tree->SetItemBold(item, true);
    server.devices.emplace(event.address, item);
    // A device item has no children of its own: the server's devices are
    // all its descendants.
    if (server.devices.size() == 1 && autoExpand())
        tree->Expand(server.item);
}

void ServerDeviceTree::updateDevice(ServerItems& server, const wxTreeItemId& item, const DeviceEvent& event)
{
    const DeviceLook look = deviceLook(event);
    const bool moved = setText(item, look.label);
    tree->SetItemBold(item, look.bold);
    replaceData(item, new DeviceTreeItemData(event));
    // A new label alone does not cause a sort; only one that no longer fits between its neighbours
    // does.
    if (moved && !staysInOrder(item, server.order))
        sortServerLater(event.connectionId);
}

void ServerDeviceTree::onItemCollapsed(const wxTreeEvent& event)
{
    if (event.GetItem() == rootItem)
        tree->CollapseAll();
}

// Keeps the selection to items of one kind: two devices may stay selected, but a server and a
// device together clear the whole selection. Items without data count as a kind of their own, -1.
void ServerDeviceTree::onSelectionChanged()
{
    wxArrayTreeItemIds selected;
    const size_t count = tree->GetSelections(selected);
    if (count == 0)
        return;
    const TreeItemData* first = itemData(selected[0]);
    const int kind = first ? first->kind : -1;
    for (size_t i = 1; i < count; ++i) {
        const TreeItemData* data = itemData(selected[i]);
        if ((data ? data->kind : -1) != kind) {
            tree->UnselectAll();
            return;
        }
    }
}

TreeItemData* ServerDeviceTree::itemData(const wxTreeItemId& item) const
{
    if (!item.IsOk())
        return nullptr;
    // The cast relies on the items being created with a TreeItemData or a type derived from it, as
    // they are here.
    return static_cast<TreeItemData*>(tree->GetItemData(item));
}

ConnectionTreeItemData* ServerDeviceTree::connectionData(const wxTreeItemId& item) const
{
    TreeItemData* data = itemData(item);
    return data && data->kind == TreeItemData::Connection ? static_cast<ConnectionTreeItemData*>(data) : nullptr;
}

DeviceTreeItemData* ServerDeviceTree::deviceData(const wxTreeItemId& item) const
{
    TreeItemData* data = itemData(item);
    return data && data->kind == TreeItemData::Device ? static_cast<DeviceTreeItemData*>(data) : nullptr;
}

// Collects the data of the selected items for which dataOf gives a result, skipping other kinds.
// The pointers still belong to the tree.
template <class Data>
std::vector<const Data*> ServerDeviceTree::selectedOf(Data* (ServerDeviceTree::*dataOf)(const wxTreeItemId&)
                                                          const) const
{
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    std::vector<const Data*> out;
    for (size_t i = 0; i < selected.size(); ++i)
        if (const Data* data = (this->*dataOf)(selected[i]))
            out.push_back(data);
    return out;
}

std::vector<const ConnectionTreeItemData*> ServerDeviceTree::selectedServers() const
{
    return selectedOf(&ServerDeviceTree::connectionData);
}

std::vector<const DeviceTreeItemData*> ServerDeviceTree::selectedDevices() const
{
    return selectedOf(&ServerDeviceTree::deviceData);
}

wxTreeItemId ServerDeviceTree::findConnectionItemById(uint16_t connectionId) const
{
    auto found = servers.find(connectionId);
    return found == servers.end() ? wxTreeItemId() : found->second.item;
}

wxTreeItemId ServerDeviceTree::findConnectionItemBySerial(const wxString& serial) const
{
    return findConnectionItemWhere([&](const ConnectionTreeItemData& data) { return data.serverSerial == serial; });
}

// Ignores case, so "ab12" finds a server with the serial "AB12"; findConnectionItemBySerial would
// not.
wxTreeItemId ServerDeviceTree::findConnectionItemBySerialAnyCase(const wxString& serial) const
{
    return findConnectionItemWhere(
        [&](const ConnectionTreeItemData& data) { return data.serverSerial.IsSameAs(serial, false); });
}

wxTreeItemId ServerDeviceTree::findConnectionItemByName(const wxString& name) const
{
    // If several servers have this name, the first one in the tree is returned.
    return findConnectionItemWhere([&](const ConnectionTreeItemData& data) { return data.serverName == name; });
}

// An address is looked up within its connection, since two servers may use the same one. If either
// is unknown, the result is an invalid item, to be tested with IsOk.
wxTreeItemId ServerDeviceTree::findDeviceItem(uint16_t connectionId, uint32_t address) const
{
    auto server = servers.find(connectionId);
    if (server == servers.end())
        return wxTreeItemId();
    auto device = server->second.devices.find(address);
    return device == server->second.devices.end() ? wxTreeItemId() : device->second;
}

// In tree order, as the person sees the servers.
wxTreeItemId ServerDeviceTree::findConnectionItemWhere(
    const std::function<bool(const ConnectionTreeItemData&)>& match) const
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(rootItem, cookie); item.IsOk();
         item = tree->GetNextChild(rootItem, cookie)) {
        const ConnectionTreeItemData* data = connectionData(item);
        if (data && match(*data))
            return item;
    }
    return wxTreeItemId();
}
