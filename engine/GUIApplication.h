#pragma once
// The application object of the tray application: the toolkit's windowed
// application with the engine.

#include "engine/ToolkitApplication.h"

class GUIApplication : public ToolkitApplication<wxApp> { };
