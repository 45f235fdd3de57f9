#pragma once
// The application object of the service, and of the program where no
// display is there for windows: the toolkit's console application with the
// engine.

#include "engine/ToolkitApplication.h"

class ConsoleApplication : public ToolkitApplication<wxAppConsole> { };
