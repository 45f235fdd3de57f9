#pragma once
// The driver's sockets and its one-thread event loop: the device socket
// (channel requests and completions in frames, see README.md) and the control
// socket (text commands, one line each). The status report is rewritten to
// the status file whenever it changes. The loop ends on QUIT, on SIGTERM or
// SIGINT, and when the device socket's file disappears (its platform root was
// removed), so that a driver outlives no test.

#include "ControlCommands.h"
#include "VirtualHostController.h"

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vhci {

class ChannelServer {
public:
    ChannelServer(VirtualHostController& controller, std::string devicePath, std::string controlPath,
                  std::string statusPath);
    ~ChannelServer();
    ChannelServer(const ChannelServer&) = delete;
    ChannelServer& operator=(const ChannelServer&) = delete;

    // Binds both sockets; false with the reason.
    bool listen(std::string* error);
    // Runs until told to stop; gives the exit code.
    int run(const volatile std::sig_atomic_t& stopRequested);

private:
    struct Client {
        bool control = false;
        int channel = -1; // the logical channel; -1 until the first frame
        int lane = 0;     // as the join named it: 1 the client's reads
        Bytes in;
        Bytes out;
        size_t outOffset = 0; // bytes of `out` already sent
        bool closing = false;
        uint32_t watched = 0; // the events the poller reports for it
        bool waiting = false;
        uint64_t waitTarget = 0;
        std::chrono::steady_clock::time_point waitDeadline;
    };

    int listenOn(const std::string& path, std::string* error);
    void accept(int listener, bool control);
    void joinChannel(int fd, Client& client, uint64_t token);
    void routeCompletion(Completion&& done);
    bool readFrom(int fd, Client& client);
    void parseChannelFrames(int fd, Client& client);
    void parseControlLines(Client& client);
    void answerWaits();
    bool flush(int fd, Client& client);
    void flushAll();
    void closeClient(int fd);
    void writeStatus();
    bool deviceFileGone() const;
    bool setWatch(int operation, int fd, uint32_t events);
    void watch(int fd, Client& client);
    void dispatch(int fd, uint32_t events);

    VirtualHostController& controller;
    ControlCommands commands;
    std::string devicePath;
    std::string controlPath;
    std::string statusPath;
    int deviceListener = -1;
    int controlListener = -1;
    int poller = -1; // epoll: no per-wait registration on every socket
    std::map<int, Client> clients;
    // A channel is one or more connections joined by a token; it is named by
    // its first connection. Completions go back on the connection that
    // carried the request.
    std::map<uint64_t, int> channelsByToken;
    std::map<int, std::vector<int>> lanesOf;
    std::map<std::pair<int, uint32_t>, int> routes;
    bool quitRequested = false;
};

} // namespace vhci
