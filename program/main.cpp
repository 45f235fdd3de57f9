// The program entry. The control switch's common form runs here, without
// the toolkit; every other command line goes to the engine, the module
// beside the program, which chooses the shape of the process.

#include "program/ControlSwitch.h"
#include "program/EngineEntry.h"
#include "contract/ProductIdentity.h"
#include "platform/FreedMemory.h"
#include "platform/LoadableModule.h"

#include <cstdio>
#include <string>

namespace {
constexpr int kExitFailed = 1;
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
        return kExitFailed;
    }
    return reinterpret_cast<EngineEntry>(entry)(argc, argv);
}
