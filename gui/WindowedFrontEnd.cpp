/*
 * Builds the GUIController and hands its sole ownership to the caller as a Controller.
 */
#include "gui/WindowedFrontEnd.h"

#include "gui/GUIController.h"

std::unique_ptr<Controller> makeGUIController(const wxString& logTarget, Application* application, bool adminMode)
{
    return std::make_unique<GUIController>(logTarget, application, adminMode);
}
