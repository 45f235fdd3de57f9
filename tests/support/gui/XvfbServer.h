#pragma once
// A private X server for the window tests: Xvfb on a display number of its
// own choosing (-displayfd), so that parallel test programs never meet, and
// with the parent-death signal set, so that it never outlives its test
// program. The environment's DISPLAY is pointed at it while it runs.

#include <string>
#include <sys/types.h>

namespace testing_support {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server and sets DISPLAY; false, with the reason in error(),
    // when Xvfb is missing or does not come up within its limit.
    bool start(int width = 1280, int height = 800);
    void stop();
    // ":N" while running.
    const std::string& display() const { return displayName; }
    const std::string& error() const { return failure; }

private:
    bool readDisplayNumber(int fd);

    pid_t pid = -1;
    std::string displayName;
    std::string failure;
};

} // namespace testing_support
