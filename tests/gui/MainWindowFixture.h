#pragma once
// A main window over an in-memory configuration, fed with events posted as
// the engine posts them, with a recorder of what the window posts back.

#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/GUIController.h"
#include "tests/gui/TreeEventBuilders.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"

#include <gtest/gtest.h>

#include <memory>

namespace tree_test {

using testing_support::EventRecorder;
using testing_support::InMemoryApplication;
using testing_support::pumpPending;

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override { setLanguage("EN-US"); }
    void TearDown() override
    {
        if (controller)
            controller->shutdown();
        controller.reset();
        recording.reset();
        pumpPending();
    }

    // The recorder is bound after the window, so that it sees the events
    // that the window's handlers consume.
    void start()
    {
        recording.reset();
        controller = std::make_unique<GUIController>("", &app, adminMode);
        recording = std::make_unique<EventRecorder>();
        controller->showInitialWindow();
    }
    wxTreeCtrl* tree() { return controller->tree(); }
    ServerDeviceTree& serverTree() { return controller->serverTree(); }

    // Posts like the engine and waits until the tree has taken it.
    void post(const ConnectionEvent& event)
    {
        postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), event);
        deliver(EVT_ID_CONNECTION_EVENT);
    }
    void post(const DeviceEvent& event)
    {
        postEvent<EVT_ID_DEVICE_EVENT>(appObject(), event);
        deliver(EVT_ID_DEVICE_EVENT);
    }
    void deliver(int id)
    {
        const size_t before = recorder().count(id);
        ASSERT_TRUE(recorder().waitFor(id, before + 1));
    }
    EventRecorder& recorder()
    {
        if (!recording)
            recording = std::make_unique<EventRecorder>();
        return *recording;
    }

    wxTreeItemId serverItem(uint16_t id) { return serverTree().findConnectionItemById(id); }
    wxTreeItemId deviceItem(uint16_t id, uint32_t address) { return serverTree().findDeviceItem(id, address); }
    size_t children(const wxTreeItemId& item) { return tree()->GetChildrenCount(item, false); }

    // A secure server with a free stick (1) and a disk this client uses (2).
    void serverWithTwoDevices()
    {
        post(connection(5, ConnectionEvent::StateConnecting, "Hub A"));
        post(connection(5, ConnectionEvent::StateConnected, "Hub A", true));
        post(device(5, 1, "Stick"));
        post(inUse(device(5, 2, "Disk"), true));
    }

    InMemoryApplication app;
    bool adminMode = false;
    std::unique_ptr<GUIController> controller;
    std::unique_ptr<EventRecorder> recording;
};

} // namespace tree_test
