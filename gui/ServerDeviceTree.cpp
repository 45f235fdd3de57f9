#include "gui/ServerDeviceTree.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "foundation/Language.h"
#include "gui/ConnectionTreeItemData.h"
#include "gui/DeviceTreeItemData.h"
#include "gui/EmbeddedIcon.h"
#include "gui/TreeItemLooks.h"

#include <wx/imaglist.h>

using namespace tree_looks;

namespace {
constexpr int kIconSize = 16;
} // namespace

ServerDeviceTree::ServerDeviceTree(wxTreeCtrl* tree, Application* application)
    : tree(tree), application(application) { }

void ServerDeviceTree::createTreeImageList()
{
    auto* images = new wxImageList(kIconSize, kIconSize, true, ImageCount);
    for (const char* file : kImageFiles)
        images->Add(loadEmbeddedBitmap(file));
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

bool ServerDeviceTree::setText(const wxTreeItemId& item, const wxString& text)
{
    if (tree->GetItemText(item) == text)
        return false;
    tree->SetItemText(item, text);
    return true;
}

void ServerDeviceTree::applyConnectionEvent(const ConnectionEvent& event)
{
    const ServerLook look = serverLook(event);
    auto found = servers.find(event.connectionId);
    if (found != servers.end()) {
        const wxTreeItemId item = found->second.item;
        const bool moved = setText(item, look.text);
        replaceData(item, new ConnectionTreeItemData(event));
        tree->SetItemImage(item, look.image);
        if (moved)
            tree->SortChildren(rootItem);
    } else if (look.remove) {
        // A connection that closed before it ever had an item.
        tree->Refresh();
        return;
    } else {
        const wxTreeItemId item =
            tree->AppendItem(rootItem, look.text, look.image, -1, new ConnectionTreeItemData(event));
        found = servers.emplace(event.connectionId, ServerItems{item, {}}).first;
        tree->SortChildren(rootItem);
    }
    if (ConnectionEvent::isConnected(event.state) && autoExpand())
        tree->Expand(rootItem);
    if (event.error || look.remove)
        dropDevices(found->second);
    if (look.remove)
        removeServer(event.connectionId);
    tree->Refresh();
}

// The tree control does not delete the data it replaces.
void ServerDeviceTree::replaceData(const wxTreeItemId& item, TreeItemData* data)
{
    wxTreeItemData* old = tree->GetItemData(item);
    tree->SetItemData(item, data);
    delete old;
}

void ServerDeviceTree::dropDevices(ServerItems& server)
{
    server.devices.clear();
    tree->DeleteChildren(server.item);
}

void ServerDeviceTree::removeServer(uint16_t connectionId)
{
    auto found = servers.find(connectionId);
    const wxTreeItemId item = found->second.item;
    servers.erase(found);
    tree->Delete(item);
}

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
            const wxTreeItemId item = device->second;
            server->second.devices.erase(device);
            tree->Delete(item);
        } else {
            updateDevice(server->second, device->second, event);
        }
    }
    tree->Refresh();
}

void ServerDeviceTree::addDevice(ServerItems& server, const DeviceEvent& event)
{
    const DeviceLook look = deviceLook(event);
    const wxTreeItemId item =
        tree->AppendItem(server.item, look.label, deviceIconIndex(event), -1, new DeviceTreeItemData(event));
    // Already bound by this client (a restart, the service GUI's first poll).
    if (look.bold)
        tree->SetItemBold(item, true);
    server.devices.emplace(event.address, item);
    tree->SortChildren(server.item);
    if (autoExpand() && tree->GetChildrenCount(server.item, true) == 1)
        tree->Expand(server.item);
}

void ServerDeviceTree::updateDevice(ServerItems& server, const wxTreeItemId& item, const DeviceEvent& event)
{
    const DeviceLook look = deviceLook(event);
    const bool moved = setText(item, look.label);
    tree->SetItemBold(item, look.bold);
    replaceData(item, new DeviceTreeItemData(event));
    if (moved)
        tree->SortChildren(server.item);
}

void ServerDeviceTree::onItemCollapsed(const wxTreeEvent& event)
{
    if (event.GetItem() == rootItem)
        tree->CollapseAll();
}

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

wxTreeItemId ServerDeviceTree::findConnectionItemBySerialAnyCase(const wxString& serial) const
{
    return findConnectionItemWhere(
        [&](const ConnectionTreeItemData& data) { return data.serverSerial.IsSameAs(serial, false); });
}

wxTreeItemId ServerDeviceTree::findConnectionItemByName(const wxString& name) const
{
    return findConnectionItemWhere([&](const ConnectionTreeItemData& data) { return data.serverName == name; });
}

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
