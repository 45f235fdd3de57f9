/*
 * Creates a Unix listening socket under an access rule and waits for clients on it. open() sets up
 * the folder, claims the name under a lock and then makes an eventfd; a failure at any step ends
 * in close(), which releases what was made so far. accept() polls the socket and the eventfd
 * together, so wake() can end the wait from another thread. The eventfd is never read, so a woken
 * listener stays woken until it is opened again. close() resets the descriptors without a lock and
 * must not run while another thread uses them.
 */
#include "platform/MessagePipeListener.h"

#include "platform/MessagePipeFaultInjector.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {
// Once this many connections wait, a further connectMessagePipe reports Busy.
constexpr int kBacklog = 64;

mode_t folderMode(const PipeAccessRule& rule)
{
    if (rule.everyone)
        return 0755;
    return rule.hasGroup ? 0750 : 0700;
}

mode_t socketMode(const PipeAccessRule& rule)
{
    if (rule.everyone)
        return 0666;
    return rule.hasGroup ? 0660 : 0600;
}

// The search bits, and nothing else: others may pass through the folder to
// the pipe's folder, but neither list nor change what else it holds.
constexpr mode_t kPassThrough = S_IXUSR | S_IXGRP | S_IXOTH;

// Returns false in every case, so that a failing step can report and return in one statement.
bool fail(std::string& reason, int& error, const std::string& what, int code)
{
    reason = what;
    error = code;
    return false;
}

std::string describe(const std::string& what, int code)
{
    return what + ": " + std::strerror(code);
}

// The parent folders (the layer's root) exist once the root has been asked
// for; only the last step is made here, with the rule's mode.
bool makeFolder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The listening socket is still good after these, but a retry at once would probably meet the same
// shortage, so accept() hands them to the caller.
bool isTransient(int code)
{
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// These concern a single connection or an interrupted call, not the listener, so accept() just
// polls again.
bool isRetryAtOnce(int code)
{
    return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED || code == EPROTO;
}

// Holds an exclusive flock for its lifetime. The lock belongs to the open file, so it also keeps
// apart two listeners of one process, and closing the descriptor releases it. The file itself
// stays: if it were removed, one opener could hold the lock on the deleted file while another
// locks a new one.
class LockFile {
public:
    explicit LockFile(const std::string& path)
        : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        // Waits without a limit while another opener holds the lock.
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~LockFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool held() const { return fd >= 0; }

private:
    int fd;
};

// Whether a server answers at the path: a connect that is taken (or only
// queued, when its backlog is full) says so.
enum class Probe { Nothing, Stale, Live, Failed };

// Non-blocking, so a full queue answers EAGAIN instead of stalling the probe. A live server sees
// the probe as a client that closes without sending a message.
Probe probe(const sockaddr_un& address, int& error)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return Probe::Failed;
    }
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    error = rc == 0 ? 0 : errno;
    ::close(fd);
    if (rc == 0 || error == EAGAIN)
        return Probe::Live;
    if (error == ECONNREFUSED)
        return Probe::Stale;
    if (error == ENOENT)
        return Probe::Nothing;
    return Probe::Failed;
}
} // namespace

MessagePipeListener::~MessagePipeListener()
{
    close();
}

// The folder that holds the pipe's folder (the layer's root) lets everyone
// through when the pipe is open to everyone; it stays the owner's, and its
// other folders keep their own modes.
bool MessagePipeListener::openWayThrough(const PipeAccessRule& rule, std::string& reason, int& error)
{
    if (!rule.everyone)
        return true;
    // Two steps up: /r/pipe/x gives /r/pipe, then /r.
    std::string parent = pipeFolderOf(pipeFolderOf(socketPath));
    struct stat info { };
    if (::stat(parent.c_str(), &info) != 0)
        return fail(reason, error, describe("cannot inspect " + parent, errno), errno);
    if (info.st_uid != rule.owner)
        return fail(reason, error, parent + " belongs to uid " + std::to_string(info.st_uid), EACCES);
    // The mask keeps the set-id and sticky bits, so the chmod below only adds to the mode: 0700
    // becomes 0711, while 0755 has the search bits already and is left alone.
    const mode_t mode = info.st_mode & 07777;
    if ((mode & kPassThrough) == kPassThrough)
        return true;
    if (::chmod(parent.c_str(), mode | kPassThrough) != 0)
        return fail(reason, error, describe("cannot let others through " + parent, errno), errno);
    return true;
}

bool MessagePipeListener::prepareFolder(const PipeAccessRule& rule, std::string& reason, int& error)
{
    std::string folder = pipeFolderOf(socketPath);
    if (!openWayThrough(rule, reason, error))
        return false;
    if (!makeFolder(folder))
        return fail(reason, error, describe("cannot create " + folder, errno), errno);
    struct stat info { };
    // lstat does not follow a symbolic link, so a link in the folder's place is rejected as not a
    // folder.
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(reason, error, describe("cannot inspect " + folder, errno), errno);
    if (!S_ISDIR(info.st_mode))
        return fail(reason, error, folder + " is not a folder", ENOTDIR);
    if (info.st_uid != rule.owner)
        return fail(reason, error, folder + " belongs to uid " + std::to_string(info.st_uid), EACCES);
    // An id of -1 tells chown to leave that id as it is; the owner is never changed here.
    gid_t group = rule.hasGroup ? rule.group : static_cast<gid_t>(-1);
    // The group is set before the mode, so the folder is not opened to its former group in
    // between.
    if (::chown(folder.c_str(), static_cast<uid_t>(-1), group) != 0 || ::chmod(folder.c_str(), folderMode(rule)) != 0)
        return fail(reason, error, describe("cannot set the access of " + folder, errno), errno);
    // Read back, because a file system may accept the calls without applying them.
    if (::lstat(folder.c_str(), &info) != 0 || (info.st_mode & 07777) != folderMode(rule) ||
        (rule.hasGroup && info.st_gid != rule.group))
        return fail(reason, error, "the access of " + folder + " did not take", EPERM);
    return true;
}

// The caller must hold the lock file until this returns. Between bind and listen the new socket
// refuses connections, so a second opener would find it stale and remove it.
bool MessagePipeListener::claimName(const PipeAccessRule& rule, std::string& reason, int& error)
{
    sockaddr_un address{};
    if (socketPath.size() >= sizeof(address.sun_path))
        return fail(reason, error, "the path " + socketPath + " is too long for a socket", ENAMETOOLONG);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    struct stat info { };
    if (::lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return fail(reason, error, socketPath + " exists and is not a socket", EEXIST);
        int code = 0;
        switch (probe(address, code)) {
        case Probe::Live:
            return fail(reason, error, "another instance is listening at " + socketPath, EADDRINUSE);
        case Probe::Stale:
            // ENOENT is fine here: the file is gone, which is all the bind needs.
            if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
                return fail(reason, error, describe("cannot remove the stale " + socketPath, errno), errno);
            break;
        // The file vanished between the lstat and the probe, so the name is free.
        case Probe::Nothing:
            break;
        case Probe::Failed:
            return fail(reason, error, describe("cannot probe " + socketPath, code), code);
        }
    }

    // Non-blocking, because a client can vanish between poll and accept4; a blocking accept4 would
    // then wait where wake() cannot reach it.
    listenSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenSocket < 0)
        return fail(reason, error, describe("socket", errno), errno);
    if (::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return fail(reason, error, describe("cannot bind " + socketPath, errno), errno);
    if (::lstat(socketPath.c_str(), &info) != 0)
        return fail(reason, error, describe("cannot inspect " + socketPath, errno), errno);
    // Identify the socket file for close(). They must come from the path, since fstat on the
    // descriptor describes the socket object, not its file.
    boundDevice = info.st_dev;
    boundInode = info.st_ino;
    gid_t group = rule.hasGroup ? rule.group : static_cast<gid_t>(-1);
    // Done before listen: until then connects are refused, so no client gets in under the mode
    // that the umask left.
    if (::chown(socketPath.c_str(), static_cast<uid_t>(-1), group) != 0 ||
        ::chmod(socketPath.c_str(), socketMode(rule)) != 0)
        return fail(reason, error, describe("cannot set the access of " + socketPath, errno), errno);
    if (::listen(listenSocket, kBacklog) != 0)
        return fail(reason, error, describe("cannot listen at " + socketPath, errno), errno);
    return true;
}

bool MessagePipeListener::open(const std::string& path, const PipeAccessRule& rule, std::string& reason, int& error)
{
    // Must precede the new path, because close() looks for the old socket file under socketPath.
    close();
    socketPath = path;
    reason.clear();
    error = 0;
    bool opened = prepareFolder(rule, reason, error);
    if (opened) {
        // Released at the end of this block, once claimName has the socket listening or has
        // failed.
        LockFile lock(socketPath + ".lock");
        if (!lock.held())
            opened = fail(reason, error, describe("cannot lock " + socketPath + ".lock", errno), errno);
        else
            opened = claimName(rule, reason, error);
    }
    if (opened) {
        // Non-blocking, so that wake() cannot hang on a full counter.
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0)
            opened = fail(reason, error, describe("eventfd", errno), errno);
    }
    if (!opened)
        close();
    return opened;
}

PipeAcceptResult MessagePipeListener::accept()
{
    PipeAcceptResult result;
    for (;;) {
        pollfd waits[2] = {{listenSocket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            return result;
        }
        // Checked before the socket, so a wake-up wins over clients that are waiting.
        if (waits[1].revents != 0) {
            result.status = PipeAccept::Woken;
            return result;
        }
        if (waits[0].revents & (POLLERR | POLLNVAL)) {
            result.error = EBADF;
            return result;
        }
        // Asked only when poll has reported the socket; an injected error skips accept4, so the
        // waiting client stays queued for a later try.
        int injected = injectedAcceptError();
        // On Linux the new socket does not inherit O_NONBLOCK from the listener, so it blocks, as
        // readPipeMessage without a deadline needs.
        int fd = injected ? -1 : ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            result.status = PipeAccept::Accepted;
            result.socket = fd;
            return result;
        }
        int code = injected ? injected : errno;
        if (isRetryAtOnce(code))
            continue;
        result.error = code;
        result.status = isTransient(code) ? PipeAccept::Transient : PipeAccept::Failed;
        return result;
    }
}

void MessagePipeListener::wake()
{
    uint64_t one = 1;
    if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof(one)) < 0) {
        // A full counter already wakes every waiter.
    }
}

bool MessagePipeListener::sleepUnlessWoken(int milliseconds)
{
    pollfd wait{wakeFd, POLLIN, 0};
    int rc = ::poll(&wait, 1, milliseconds);
    // Zero means that the time ran out and -1 that poll failed, for example through a signal; both
    // give false, so a false can come early.
    return rc > 0;
}

// Skips descriptors that are -1, so open(), its failure path and the destructor can all call it,
// in any state.
void MessagePipeListener::close()
{
    if (listenSocket >= 0) {
        struct stat info { };
        // Remove the name only while it is still the socket bound here: a
        // later server may hold it by now.
        if (::lstat(socketPath.c_str(), &info) == 0 && info.st_dev == boundDevice && info.st_ino == boundInode)
            ::unlink(socketPath.c_str());
        ::close(listenSocket);
        listenSocket = -1;
    }
    if (wakeFd >= 0) {
        ::close(wakeFd);
        wakeFd = -1;
    }
    boundDevice = 0;
    boundInode = 0;
}

} // namespace platform
