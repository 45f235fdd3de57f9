#pragma once
// The application object of the tray application: the toolkit's windowed
// application with the engine.

#include "app/ToolkitApplication.h"

class GUIApplication : public ToolkitApplication<wxApp> { };
