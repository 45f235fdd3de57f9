#pragma once
// The few keys the main window answers while it has the focus: Shift+F10
// (the focused item's menu), Alt+D (driver debug mode), Alt+C (a text
// command for the engine), Shift+F8 and Shift+F9 (forget all stored device
// passwords, or the focused device's). Every other key goes on to the tree.

#include <functional>

class Application;
class ServerDeviceTree;
class wxKeyEvent;
class wxTreeItemId;
class wxWindow;

class KeyboardShortcuts {
public:
    using ContextMenu = std::function<void(const wxTreeItemId& item)>;

    KeyboardShortcuts(Application* application, ServerDeviceTree& tree, wxWindow* parent, ContextMenu contextMenu);

    void handleCharHook(wxKeyEvent& event);

private:
    void showFocusedItemMenu();
    void askTextCommand();
    void forgetAllPasswords();
    void forgetFocusedDevicePassword();

    Application* application;
    ServerDeviceTree& tree;
    wxWindow* parent;
    ContextMenu contextMenu;
};
