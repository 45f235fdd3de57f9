// zr-vhcd: the stand-in for the virtual USB host controller driver. Started
// by the bus enumerator stand-in of the platform layer (or directly by a
// test); serves the device path and a control socket until told to stop.
//
//   zr-vhcd --device <socket> --control <socket> --status <file>
//           [--name <driver name>] [--login-version <n>] [--pid-file <file>]
//           [--daemon]
//
// The login version defaults to 2, or to $ZR_VHCD_LOGIN_VERSION when set.
// With --daemon the program detaches and the starting process ends once the
// sockets are served (exit 0) or could not be (exit 1).

#include "ChannelServer.h"
#include "VirtualHostController.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

struct Options {
    std::string name = "qxusb3hc";
    std::string device;
    std::string control;
    std::string status;
    std::string pidFile;
    int loginVersion = 2;
    bool daemon = false;
};

bool parseVersion(const char* text, int* out)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!text[0] || *end || value < 0 || value > 255)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool parseOptions(int argc, char** argv, Options* options)
{
    if (const char* given = std::getenv("ZR_VHCD_LOGIN_VERSION");
        given && *given && !parseVersion(given, &options->loginVersion))
        return false;
    const std::map<std::string, std::string*> valued = {
        {"--name", &options->name},     {"--device", &options->device},    {"--control", &options->control},
        {"--status", &options->status}, {"--pid-file", &options->pidFile},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--daemon") {
            options->daemon = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        if (arg == "--login-version") {
            if (!parseVersion(argv[++i], &options->loginVersion))
                return false;
            continue;
        }
        auto it = valued.find(arg);
        if (it == valued.end())
            return false;
        *it->second = argv[++i];
    }
    return !options->device.empty() && !options->control.empty() && !options->status.empty();
}

bool writePidFile(const std::string& path)
{
    if (path.empty())
        return true;
    std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return false;
    bool written = std::fprintf(file, "%ld\n", static_cast<long>(::getpid())) > 0;
    return std::fclose(file) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The parent waits (bounded) for the child's word that it serves.
int waitForChild(int readEnd)
{
    pollfd polled{readEnd, POLLIN, 0};
    char word = 0;
    if (::poll(&polled, 1, 5000) == 1 && ::read(readEnd, &word, 1) == 1 && word == '1')
        return 0;
    return 1;
}

int serve(const Options& options, int readyFd)
{
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    vhci::VirtualHostController controller(options.name, static_cast<uint8_t>(options.loginVersion));
    vhci::ChannelServer server(controller, options.device, options.control, options.status);
    std::string error;
    if (!server.listen(&error) || !writePidFile(options.pidFile)) {
        std::fprintf(stderr, "zr-vhcd: %s\n", error.empty() ? "cannot write the pid file" : error.c_str());
        return 1;
    }
    if (readyFd >= 0) {
        ssize_t told = ::write(readyFd, "1", 1);
        ::close(readyFd);
        if (told != 1)
            return 1;
    }
    std::fprintf(stderr, "zr-vhcd: %s serving %s\n", options.name.c_str(), options.device.c_str());
    return server.run(stopRequested);
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: zr-vhcd --device <socket> --control <socket> --status <file> [--name <n>] "
                     "[--login-version <n>] [--pid-file <file>] [--daemon]\n");
        return 2;
    }
    ::umask(077);
    if (!options.daemon)
        return serve(options, -1);
    int ready[2];
    if (::pipe(ready) != 0)
        return 1;
    pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child > 0) {
        ::close(ready[1]);
        return waitForChild(ready[0]);
    }
    ::close(ready[0]);
    ::setsid();
    return serve(options, ready[1]);
}
