#pragma once
// The application object of the tray application: the toolkit's windowed
// application with the engine.

#include "engine/ToolkitApplication.h"
#include "program/windows/DisplayOpening.h"

class GUIApplication : public ToolkitApplication<wxApp> {
public:
    bool Initialize(int& argc, wxChar** argv) override { return openDisplay(*this, argc, argv); }
};
