/*
 * Runs a service's main function on its own thread while the calling thread answers controls for
 * it. That calling thread polls the inherited listening socket and a wake pipe, on which signals
 * and the end of the main function arrive as single bytes. The handler and the last status sit in
 * one process-wide state behind a mutex, shared by the dispatcher and the service's threads.
 * Registering a handler and reporting a status work only while run is active, so the service does
 * both from code that run has started.
 */
#include "platform/ServiceDispatcher.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {
// Limits each wait for more bytes, not the request as a whole. Meanwhile the dispatcher's thread
// serves nothing else.
constexpr int kRequestTimeoutMs = 2000;
// Must not be 0, which registerHandler returns for a failure.
constexpr ServiceStatusHandle kHandle = 1;

// What arrives on the wake pipe besides the end of the service main.
enum WakeCause : unsigned char {
    WakeMainEnded = 'M',
    WakeStopSignal = 'T',
    WakeSuspendSignal = 'S',
};

// One dispatcher per process, as on Windows.
struct DispatcherState {
    // Guards all the fields below. It is not recursive, so no handler may be called while it is
    // held.
    std::mutex mutex;
    std::string name; // set while run is active
    std::string instance;
    ServiceHandlerFunction handler = nullptr;
    void* context = nullptr;
    ServiceStatus status;
    bool running = false;
};

// Built on first use, which the language makes safe between threads.
DispatcherState& state()
{
    static DispatcherState s;
    return s;
}

// Kept outside DispatcherState because a signal handler must not lock its mutex. It is -1 when run
// is not active.
std::atomic<int> wakeWriteFd{-1};

// Called from signal handlers as well as from the service main's thread, so it makes just one
// write, which is async-signal-safe. The pipe is non-blocking, so a handler cannot hang here.
void wake(unsigned char cause)
{
    int fd = wakeWriteFd.load();
    if (fd >= 0)
        (void)!::write(fd, &cause, 1);
}

void onSignal(int signal)
{
    // write may change errno, and the interrupted code may be about to read it.
    int saved = errno;
    wake(signal == SIGTERM ? WakeStopSignal : WakeSuspendSignal);
    errno = saved;
}

// The inherited channel and the instance, when the registry started this
// process for name.
int takeControlChannel(const std::string& name, std::string* instance)
{
    const char* fdText = std::getenv(ServiceDispatcher::kControlFdVariable);
    const char* named = std::getenv(ServiceDispatcher::kNameVariable);
    const char* instanceText = std::getenv(ServiceDispatcher::kInstanceVariable);
    // The variables may belong to another service. An empty instance would be useless too, since
    // the registry refuses reports without one.
    if (!fdText || !named || name != named || !instanceText || *instanceText == '\0')
        return -1;
    char* end = nullptr;
    long fd = std::strtol(fdText, &end, 10);
    // "3" passes; "3x", "-1" and "1024" do not.
    if (*fdText == '\0' || *end != '\0' || fd < 0 || fd > 1023)
        return -1;
    int listening = 0;
    socklen_t size = sizeof(listening);
    // Only a listening socket is taken over, so a number that stands for some other open
    // descriptor is refused.
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
        return -1;
    *instance = instanceText;
    ::unsetenv(ServiceDispatcher::kControlFdVariable);
    ::unsetenv(ServiceDispatcher::kNameVariable);
    ::unsetenv(ServiceDispatcher::kInstanceVariable);
    // Programs the service starts (the stand-in driver, hooks) must not hold
    // the channel: its closing is how the registry sees the process gone.
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

// Copies the handler and its context under the lock and calls it after the unlock: a handler that
// reports through setStatus takes the same mutex and would otherwise deadlock.
uint32_t callHandler(uint32_t control, uint32_t eventType)
{
    ServiceHandlerFunction handler;
    void* context;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        handler = state().handler;
        context = state().context;
    }
    // No handler registered yet: the service cannot take controls now.
    if (!handler)
        return service_error::kCannotAcceptControl;
    return handler(control, eventType, nullptr, context);
}

ServiceStatus lastStatus()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().status;
}

bool readRequest(int fd, unsigned char* request)
{
    size_t got = 0;
    // A stream may deliver the 8 bytes in pieces, say 3 and then 5, so got marks where the next
    // piece goes.
    while (got < ServiceDispatcher::kRequestBytes) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, kRequestTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t n = ::recv(fd, request + got, ServiceDispatcher::kRequestBytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the other side closed, which is how a probe ends without waiting for the
        // timeout.
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Serves one request per connection on the dispatcher's thread; further clients wait in the listen
// queue until the handler returns.
void serveConnection(int listener)
{
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    unsigned char request[ServiceDispatcher::kRequestBytes];
    // A probe that only looks whether the service lives sends nothing.
    if (readRequest(fd, request)) {
        uint32_t control = 0;
        uint32_t eventType = 0;
        // Both numbers travel in the machine's own byte order, as both ends run on the same
        // machine.
        std::memcpy(&control, request, 4);
        std::memcpy(&eventType, request + 4, 4);
        uint32_t result = callHandler(control, eventType);
        unsigned char reply[ServiceDispatcher::kReplyBytes];
        // The status is read after the handler has returned, so the answer includes what the
        // handler reported.
        encodeServiceReply(result, lastStatus(), reply);
        (void)!::send(fd, reply, sizeof(reply), MSG_NOSIGNAL);
    }
    ::close(fd);
}

// Handles what came through the wake pipe; true when the main has ended.
bool drainWake(int fd)
{
    unsigned char causes[64];
    bool ended = false;
    ssize_t n;
    // The pipe is non-blocking, so read fails once it is empty and ends the loop. Causes queued
    // behind the end mark are still handled.
    while ((n = ::read(fd, causes, sizeof(causes))) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (causes[i] == WakeMainEnded)
                ended = true;
            else if (causes[i] == WakeStopSignal)
                callHandler(ServiceControlStop, 0);
            else if (causes[i] == WakeSuspendSignal)
                callHandler(ServiceControlPowerEvent, kPowerEventSuspend);
        }
    }
    return ended;
}

// Must be created after wakeWriteFd is set and destroyed before it is cleared, so that a signal
// caught by onSignal always finds the pipe.
struct SignalHandlers {
    struct sigaction oldTerm { };
    struct sigaction oldUsr1 { };
    SignalHandlers()
    {
        struct sigaction action { };
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // Spares the service's own threads most EINTR failures. poll is never restarted, hence the
        // EINTR checks around it.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &oldTerm);
        ::sigaction(SIGUSR1, &action, &oldUsr1);
    }
    ~SignalHandlers()
    {
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        ::sigaction(SIGUSR1, &oldUsr1, nullptr);
    }
};

void putU32(unsigned char* out, uint32_t value)
{
    std::memcpy(out, &value, 4);
}

uint32_t getU32(const unsigned char* in)
{
    uint32_t value = 0;
    std::memcpy(&value, in, 4);
    return value;
}
} // namespace

// Writes nine 32-bit words, 36 bytes, which is kReplyBytes: the result at 0, the status from 4 and
// the process id at 32. decodeServiceReply reads the same offsets, so the two must change
// together.
void encodeServiceReply(uint32_t result, const ServiceStatus& status, unsigned char* out)
{
    putU32(out, result);
    putU32(out + 4, status.serviceType);
    putU32(out + 8, status.currentState);
    putU32(out + 12, status.controlsAccepted);
    putU32(out + 16, status.win32ExitCode);
    putU32(out + 20, status.serviceSpecificExitCode);
    putU32(out + 24, status.checkPoint);
    putU32(out + 28, status.waitHint);
    putU32(out + 32, static_cast<uint32_t>(status.processId));
}

void decodeServiceReply(const unsigned char* in, uint32_t* result, ServiceStatus* status)
{
    *result = getU32(in);
    status->serviceType = getU32(in + 4);
    status->currentState = getU32(in + 8);
    status->controlsAccepted = getU32(in + 12);
    status->win32ExitCode = getU32(in + 16);
    status->serviceSpecificExitCode = getU32(in + 20);
    status->checkPoint = getU32(in + 24);
    status->waitHint = getU32(in + 28);
    status->processId = getU32(in + 32);
}

bool ServiceDispatcher::run(const std::string& serviceName, ServiceMainFunction serviceMain, uint32_t* error)
{
    std::string instance;
    int listener = takeControlChannel(serviceName, &instance);
    int wakePipe[2] = {-1, -1};
    // The pipe is made only when there is a listener. It must be non-blocking, or drainWake would
    // hang after the last byte.
    if (listener < 0 || ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (listener >= 0)
            ::close(listener);
        if (error)
            *error = service_error::kNoControllerConnection;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().name = serviceName;
        state().instance = instance;
        state().running = true;
        // Clears what an earlier run left. A control that comes before the service's first report
        // is answered with this start pending status.
        state().status = ServiceStatus{};
        state().status.currentState = ServiceStartPending;
        state().status.processId = ::getpid();
    }
    wakeWriteFd.store(wakePipe[1]);
    {
        SignalHandlers signals;
        std::thread mainThread([serviceMain] {
            serviceMain();
            wake(WakeMainEnded);
        });
        for (bool ended = false; !ended;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            // No timeout is needed, because the end of the service main also arrives as a byte on
            // the pipe.
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            // Any other failure stops the answering of controls, but the join below still waits
            // for the service main.
            if (ready < 0)
                break;
            // The pipe comes first: once the main has ended, no further connection is served.
            if (fds[1].revents & POLLIN)
                ended = drainWake(wakePipe[0]);
            if (!ended && (fds[0].revents & POLLIN))
                serveConnection(listener);
        }
        mainThread.join();
    }
    // The old signal handlers are back and the main thread is joined, so nobody writes to the pipe
    // any more when it is closed.
    wakeWriteFd.store(-1);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    ::close(listener);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().running = false;
        state().handler = nullptr;
        state().context = nullptr;
    }
    if (error)
        *error = service_error::kNone;
    return true;
}

ServiceStatusHandle ServiceDispatcher::registerHandler(const std::string& serviceName, ServiceHandlerFunction handler,
                                                       void* context, uint32_t* error)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    // A wrong name or a null handler during a run gives kDoesNotExist; without a run the error is
    // kNoControllerConnection. A second registration replaces the first.
    if (!state().running || state().name != serviceName || !handler) {
        if (error)
            *error = state().running ? service_error::kDoesNotExist : service_error::kNoControllerConnection;
        return 0;
    }
    state().handler = handler;
    state().context = context;
    if (error)
        *error = service_error::kNone;
    return kHandle;
}

bool ServiceDispatcher::setStatus(ServiceStatusHandle handle, const ServiceStatus& status)
{
    // Written under the lock, so that reports from several threads reach
    // the file in the order they were made.
    std::lock_guard<std::mutex> lock(state().mutex);
    if (handle != kHandle || !state().running)
        return false;
    state().status = status;
    // The process id is always this process's own, whatever the caller put in the report.
    state().status.processId = ::getpid();
    // False also when the service was deleted or a later start has replaced this instance; the
    // copy in memory is updated even then.
    return ServiceRegistry::writeStatus(state().name, state().instance, state().status);
}

} // namespace platform
