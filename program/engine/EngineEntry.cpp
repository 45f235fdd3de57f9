// The engine's entry, called by the program once it has loaded this
// module: fixes the shape of the process (the service, the service GUI, or
// the ordinary application object that runs a one-shot action, refuses, or
// becomes the tray application) before any application object exists, and
// returns the exit code a one-shot action leaves. Only a windowed shape
// loads the module of windows (and with it the toolkit's window libraries);
// the one-shot paths run on the console application whatever display is
// named.

#include "engine/ConsoleApplication.h"
#include "program/EngineEntry.h"
#include "program/engine/WindowedShapes.h"
#include "contract/PipeCommands.h"
#include "contract/ProductIdentity.h"
#include "contract/StartupState.h"
#include "platform/LoadableModule.h"
#include "platform/NamedMutex.h"
#include "platform/SystemVersion.h"
#include "servicegui/ServiceGUIShape.h"
#include "service/ServiceUnitServices.h"
#include "pipe/WindowsIPCClient.h"
#include "service/WindowsService.h"

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <type_traits>

namespace {
constexpr const char* kServiceGuiMutexName = "QXCLIENT_SERVICE_GUI_RUNNING";

bool serviceGuiMode = false;
std::unique_ptr<platform::NamedMutex> serviceGuiMutex;
// The windowed shapes, once their module is loaded; nullptr for the
// console ones.
const WindowedShapes* windowedShapes = nullptr;
std::unique_ptr<platform::LoadableModule> windowsModule;

bool isServiceGuiMode(int argc)
{
    if (argc != 1)
        return false;
    wxString reply;
    wxString error;
    if (!WindowsIPCClient::sendIPCRequest(pipecmd::IsService, reply, error, startupState.ipcPipeName))
        return false;
    return reply == "TRUE";
}

template <class Shape>
Shape* createShape()
{
    auto* application = new Shape;
    attachProgramServices(*application);
    return application;
}

// The toolkit's application factory, after main has chosen the shape: the
// windowed ones come from the module of windows, with the main window's
// controller maker; without them the application object is the console
// one, so that the one-shot actions, the engine and the service GUI's
// session still run.
wxAppConsole* createApplication()
{
    if (serviceGuiMode)
        return windowedShapes ? windowedShapes->serviceGUI() : new ServiceGUIShape<wxAppConsole>;
    if (windowedShapes)
        return windowedShapes->trayApplication(attachProgramServices);
    return createShape<ConsoleApplication>();
}

// The windowed shapes, where this run starts one: a display is named and the
// command line is no one-shot. False when their module cannot be loaded.
bool loadWindowedShapes(int argc, char** argv)
{
    if (!platform::displayAvailable())
        return true;
    if (!serviceGuiMode && !LocalApplication::commandLineOpensWindows(argc, argv))
        return true;
    std::string error;
    windowsModule = platform::LoadableModule::besideProgram(kWindowsModuleFile, &error);
    void* entry = windowsModule ? windowsModule->symbol(kWindowedShapesEntry, &error) : nullptr;
    if (entry)
        windowedShapes = reinterpret_cast<WindowedShapesEntry>(entry)();
    if (windowedShapes)
        return true;
    std::fprintf(stderr, "%s: the windows cannot be loaded (%s)\n", kProductDisplayName, error.c_str());
    return false;
}

const wxAppInitializer registerApplicationFactory(createApplication);

bool serviceArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-n") == 0)
            return true;
    return false;
}
} // namespace

extern "C" __attribute__((visibility("default"))) int zrEngineMain(int argc, char** argv)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    initializeStartupState(kIpcPipeName);
    serviceGuiMode = isServiceGuiMode(argc);
    if (serviceGuiMode) {
        unsigned long lastError = 0;
        serviceGuiMutex = platform::NamedMutex::create(kServiceGuiMutexName, &lastError);
        // Another service GUI is open already.
        if (serviceGuiMutex && lastError == platform::NamedMutex::kAlreadyExists)
            return 0;
    }
    if (serviceArgument(argc, argv))
        run(argc, argv, attachProgramServices);
    else if (loadWindowedShapes(argc, argv))
        wxEntry(argc, argv);
    else
        startupState.exitCode = StartupState::kExitFailed;
    serviceGuiMutex.reset();
    return startupState.exitCode;
}
// The program calls the entry through this type.
static_assert(std::is_same_v<decltype(&zrEngineMain), EngineEntry>);
