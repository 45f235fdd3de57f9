#pragma once
// The seam between the engine and the windows. The windowed shapes live in
// the program's module of windows, which alone links the toolkit's window
// libraries and is loaded only when one of these shapes starts; the engine
// finds their table through the module's one entry.

class LocalApplication;
class wxAppConsole;

struct WindowedShapes {
    // The tray application; attach gives it the program's services.
    wxAppConsole* (*trayApplication)(void (*attach)(LocalApplication&));
    // The service GUI with its main window.
    wxAppConsole* (*serviceGUI)();
};

// The module's file, beside the program, and its entry's name.
inline constexpr const char* kWindowsModuleFile = "zrui-windows.so";
inline constexpr const char* kWindowedShapesEntry = "zrWindowedShapes";
using WindowedShapesEntry = const WindowedShapes* (*)();
