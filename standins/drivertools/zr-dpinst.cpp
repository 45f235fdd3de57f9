// The uninstaller of an installed driver, as its uninstall entry runs it:
//   zr-dpinst /u <installed INF> /q
// Removes the driver's installed files and its uninstall entry.

#include "platform/DriverPrograms.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return platform::runUninstaller(std::vector<std::string>(argv + 1, argv + argc));
}
