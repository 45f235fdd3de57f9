#pragma once
// The one entry of the windows that the program calls: the maker of the
// windowed shapes' controller, handed to the engine as the application's
// windowedControllerMaker. Only the program includes this.

#include "contract/Controller.h"

#include <memory>

std::unique_ptr<Controller> makeGUIController(const wxString& logTarget, Application* application, bool adminMode);
