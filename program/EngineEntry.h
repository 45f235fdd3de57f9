#pragma once
// The seam between the program and its engine. The program itself links
// none of the toolkit, so that the control switch's common form starts as a
// small process; everything else runs in the engine, the module beside the
// program that holds the toolkit's base, the engine and the service, and
// whose entry takes the program's command line and returns its exit code.

inline constexpr const char* kEngineModuleFile = "zrui-engine.so";
inline constexpr const char* kEngineEntryName = "zrEngineMain";
using EngineEntry = int (*)(int argc, char** argv);
