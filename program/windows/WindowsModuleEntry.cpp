// The module's one entry: the table of the windowed shapes, each made with
// the main window's controller maker.

#include "gui/WindowedFrontEnd.h"
#include "program/engine/WindowedShapes.h"
#include "program/windows/GUIApplication.h"
#include "program/windows/WindowedServiceGUI.h"

namespace {
wxAppConsole* trayApplication(void (*attach)(LocalApplication&))
{
    auto* application = new GUIApplication;
    attach(*application);
    application->windowedControllerMaker = makeGUIController;
    return application;
}

wxAppConsole* serviceGUI()
{
    auto* application = new WindowedServiceGUI;
    application->windowedControllerMaker = makeGUIController;
    return application;
}

const WindowedShapes kShapes = {trayApplication, serviceGUI};
} // namespace

extern "C" __attribute__((visibility("default"))) const WindowedShapes* zrWindowedShapes()
{
    return &kShapes;
}
