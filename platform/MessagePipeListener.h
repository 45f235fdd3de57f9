#pragma once
// The server end of the pipe stand-in: makes the pipe's folder and socket by
// an access rule and hands out the connections of clients.
//
// Creation is exclusive: a live server keeps the name (a second one fails to
// open), while a socket file that nobody listens on any more is removed,
// but only after a connect to it has failed. Two servers opening at once
// meet at a lock file in the folder, so neither removes the other's socket.

#include "platform/MessagePipe.h"

#include <sys/types.h>

#include <string>

namespace platform {

enum class PipeAccept {
    Accepted,
    Woken,     // wake() was called
    Transient, // a passing shortage (descriptors, memory): try again later
    Failed,    // the listening socket is unusable
};

struct PipeAcceptResult {
    PipeAccept status = PipeAccept::Failed;
    int socket = -1; // owned by the caller when Accepted
    int error = 0;
};

class MessagePipeListener {
public:
    MessagePipeListener() = default;
    ~MessagePipeListener();
    MessagePipeListener(const MessagePipeListener&) = delete;
    MessagePipeListener& operator=(const MessagePipeListener&) = delete;

    // Makes the folder and the listening socket at the path under the rule;
    // false with the reason (and errno in `error`) when the rule cannot be
    // applied or the name is held.
    bool open(const std::string& socketPath, const PipeAccessRule& rule, std::string& reason, int& error);
    // Waits for the next client or a wake-up.
    PipeAcceptResult accept();
    // Ends a waiting or the next accept() with Woken; safe from any thread.
    void wake();
    // Sleeps up to the time, or less when woken; true when woken.
    bool sleepUnlessWoken(int milliseconds);
    // Closes the socket and removes its file when it is still ours.
    void close();

    const std::string& path() const { return socketPath; }

private:
    bool openWayThrough(const PipeAccessRule& rule, std::string& reason, int& error);
    bool prepareFolder(const PipeAccessRule& rule, std::string& reason, int& error);
    bool claimName(const PipeAccessRule& rule, std::string& reason, int& error);

    std::string socketPath;
    int listenSocket = -1;
    int wakeFd = -1;
    dev_t boundDevice = 0;
    ino_t boundInode = 0;
};

} // namespace platform
