// The head of every driver package: run as the package file, it finds the
// archive appended to itself and does what the switches ask ("/Q" installs
// quietly; "/T:<folder>" "/C" "/Q" only extracts). Exit status 0 success, 1
// failure inside, 2 when the package itself is unusable (damaged, or its
// files disagree with their recorded digests): then nothing of it was
// written or run.

#include "platform/DriverPrograms.h"

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 2;
    self[length] = '\0';
    std::vector<std::string> arguments(argv + 1, argv + argc);
    long result = platform::runDriverPackage(self, arguments);
    return result < 0 ? 2 : static_cast<int>(result);
}
