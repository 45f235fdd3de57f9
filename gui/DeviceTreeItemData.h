#pragma once
// A device item's data: the fields of the device's last announcement.

#include "gui/TreeItemData.h"
#include "gui/TreeItemLooks.h"
#include "payloads/DeviceEvent.h"

class DeviceTreeItemData : public TreeItemData, public DeviceEvent {
public:
    explicit DeviceTreeItemData(const DeviceEvent& event) : TreeItemData(Device), DeviceEvent(event) { }

    bool inUse() const { return tree_looks::inUse(*this); }
    bool inUseByThisClient() const { return tree_looks::inUseByThisClient(*this); }
    bool inUseElsewhere() const { return inUse() && !inUseByThisClient(); }
};
