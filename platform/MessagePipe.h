#pragma once
// The stand-in of the message-mode named pipe: a Unix stream socket named
// after the pipe in the folder "pipe" under the layer's root, shared by every
// shape of the program. Each message is a 4-byte little-endian length and
// that many bytes, so an empty message is a message, not a closed connection.
//
// Access instead of a security descriptor: the folder and the socket carry
// the owner's rule (PipeAccessRule), and both ends check the other's peer
// credentials (SO_PEERCRED): the server admits only the peers its rule
// names, the client talks only to a server end that belongs to root or to
// itself.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The longest request a server reads and the longest reply a client reads;
// a longer message is refused from its length alone, never read in.
constexpr uint32_t kPipeRequestLimit = 64 * 1024;
constexpr uint32_t kPipeReplyLimit = 16 * 1024 * 1024;

// "\\.\pipe\zrclient" -> <root>/pipe/zrclient (the name after the last
// backslash). The root is read anew on every call, so tests move it.
std::string pipeSocketPath(const std::string& pipeName);
// The folder that holds the socket of that path.
std::string pipeFolderOf(const std::string& socketPath);

// Who may reach a server end. The folder and the socket belong to `owner`;
// open to every local user, the folder is 0755 and the socket 0666, and the
// folder that holds the pipe's folder (the layer's root) may be entered,
// though not listed, by everyone; else with a group, the folder is open to
// it (0750, socket 0660), else owner only (0700, socket 0600).
struct PipeAccessRule {
    uid_t owner = 0;
    bool hasGroup = false;
    gid_t group = 0;
    bool admitRoot = false; // root may connect besides the owner
    bool everyone = false;  // every local user may connect
};

struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups at connect time
};

// The credentials the kernel recorded for the other end when it connected;
// false with errno on failure.
bool peerIdentity(int socket, PeerIdentity& out);
// Whether the rule lets that peer in.
bool ruleAdmits(const PipeAccessRule& rule, const PeerIdentity& peer);

enum class PipeIo {
    Ok,
    Closed,  // the other end closed at a message boundary
    TooLong, // the length exceeds the limit; nothing of the body was read
    Failed,  // a read or write error, or a close inside a message
};

struct PipeReadResult {
    PipeIo status = PipeIo::Failed;
    int error = 0;       // errno for Failed (EPIPE for a close mid-message)
    uint32_t length = 0; // the announced length (also for TooLong)
};

// Reads one message of at most `limit` bytes into `out`. With a deadline
// (milliseconds, counted from the call), a message not whole by then fails
// with ETIMEDOUT; -1 waits as long as it takes.
PipeReadResult readPipeMessage(int socket, std::string& out, uint32_t limit, int deadlineMs = -1);
// Writes one message; 0 or the errno of the failed write.
int writePipeMessage(int socket, const char* bytes, size_t length);
inline int writePipeMessage(int socket, const std::string& bytes)
{
    return writePipeMessage(socket, bytes.data(), bytes.size());
}

enum class PipeConnect {
    Connected,
    NotRunning,  // no socket, or a stale one nobody listens on
    Busy,        // the server's queue of waiting connections is full
    Refused,     // the server end belongs to neither root nor this user
    Denied,      // the server end is there, but a folder on the way (or the
                 // socket's mode) keeps this user out
    SetupFailed, // connected, but the connection could not be readied
    Failed,
};

struct PipeConnectResult {
    PipeConnect status = PipeConnect::Failed;
    int socket = -1;    // owned by the caller when Connected
    int error = 0;      // errno for Refused and Failed
    std::string detail; // what was refused, for the log; for Denied, the
                        // socket's path
};

// One connection attempt to the server end at the path, with the owner
// checks done before the caller sends anything.
PipeConnectResult connectMessagePipe(const std::string& socketPath);

// Closes a socket, retrying nothing (a close is never repeated on Linux).
void closeSocket(int socket);

} // namespace platform
