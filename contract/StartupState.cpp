/*
 * Defines and fills the start-up record.
 */
#include "contract/StartupState.h"

#include <cstring>

StartupState startupState{};

void initializeStartupState(const char* pipeName)
{
    std::memset(&startupState, 0, sizeof(startupState));
    // The zeroed last byte terminates a cut name.
    std::strncpy(startupState.ipcPipeName, pipeName, StartupState::kPipeNameBytes - 1);
}
