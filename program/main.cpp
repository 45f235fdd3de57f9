// The program entry. The control switch's common form runs here, without
// the toolkit; every other command line goes to the engine, the module
// beside the program, which chooses the shape of the process.

#include "program/ControlSwitch.h"
#include "program/EngineEntry.h"
#include "contract/ProductIdentity.h"
#include "contract/StartupState.h"
#include "platform/FreedMemory.h"
#include "platform/LoadableModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

// The engine's symbols become the process's global ones, as the program's
// own were when it held the engine: the windows' module, loaded later, then
// binds its copies of the engine's inline and template definitions (their
// static objects among them) to the engine's, not to its own. The module
// stays loaded to the end anyway, so the handle this takes is not closed.
void makeGlobal(void* entry)
{
    Dl_info info{};
    if (::dladdr(entry, &info) != 0 && info.dli_fname)
        ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
}
} // namespace

int main(int argc, char** argv)
{
    platform::settleAllocator();
    int exitCode = 0;
    if (ControlSwitch::run(argc, argv, exitCode))
        return exitCode;
    std::string error;
    const std::unique_ptr<platform::LoadableModule> engine =
        platform::LoadableModule::besideProgram(kEngineModuleFile, &error);
    void* entry = engine ? engine->symbol(kEngineEntryName, &error) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "%s: the engine cannot be loaded (%s)\n", kProductDisplayName, error.c_str());
        return StartupState::kExitFailed;
    }
    makeGlobal(entry);
    return reinterpret_cast<EngineEntry>(entry)(argc, argv);
}
