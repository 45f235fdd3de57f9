// The program entry: fixes the shape of the process (the service, the
// service GUI, or the ordinary application object that runs a one-shot
// action, refuses, or becomes the tray application) before any application
// object exists, and returns the exit code a one-shot action leaves.

#include "engine/ConsoleApplication.h"
#include "engine/GUIApplication.h"
#include "gui/WindowedFrontEnd.h"
#include "contract/PipeCommands.h"
#include "contract/StartupState.h"
#include "platform/FreedMemory.h"
#include "platform/NamedMutex.h"
#include "platform/SystemVersion.h"
#include "servicegui/ServiceGUIShape.h"
#include "service/ServiceUnitServices.h"
#include "pipe/WindowsIPCClient.h"
#include "service/WindowsService.h"

#include <wx/init.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {
constexpr const char* kServiceGuiMutexName = "QXCLIENT_SERVICE_GUI_RUNNING";

bool serviceGuiMode = false;
std::unique_ptr<platform::NamedMutex> serviceGuiMutex;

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

// The toolkit's application factory. The windowed toolkit needs a display;
// without one the application object is the console one, so that the
// one-shot actions, the engine and the service GUI's session still run.
// The windowed shapes get the main window's controller from here: the
// engine reaches the windows only through this maker.
wxAppConsole* createApplication()
{
    if (serviceGuiMode) {
        if (!platform::displayAvailable())
            return new ServiceGUIShape<wxAppConsole>;
        auto* application = new ServiceGUIShape<wxApp>;
        application->windowedControllerMaker = makeGUIController;
        return application;
    }
    if (!platform::displayAvailable())
        return createShape<ConsoleApplication>();
    GUIApplication* application = createShape<GUIApplication>();
    application->windowedControllerMaker = makeGUIController;
    return application;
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

int main(int argc, char** argv)
{
    platform::settleAllocator();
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
    else
        wxEntry(argc, argv);
    serviceGuiMutex.reset();
    return startupState.exitCode;
}
