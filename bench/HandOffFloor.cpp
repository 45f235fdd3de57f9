/*
 * Measures the least time a message needs to cross the processes and threads of a driver round
 * trip. A forked driver child sends a message over a socket pair; one thread queues it, a second
 * writes it to TCP, and a forked echo child returns it. Three more threads then pass it through
 * two further queues and back to the driver child. A burst is started and reported finished over a
 * separate control link. Both children are forked before the threads start, and a null message
 * passed along the queues ends the threads.
 */
#include "bench/HandOffFloor.h"

#include "tests/peers/usbserver/SimSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace bench {

using simserver::closeFd;
using simserver::noDelay;
using simserver::recvAll;
using simserver::sendAll;

namespace {

// In a child of a threaded process only system calls on memory made before
// the fork are safe: the child keeps the descriptors it names (moved to 3, 4,
// 5...) and closes every other one, so that the parent's links still end
// when the parent closes them.
void keepOnly(std::initializer_list<int*> fds)
{
    // Out of the way first, so that moving one down never lands on another.
    int next = 1000;
    for (int* fd : fds) {
        ::dup2(*fd, next);
        *fd = next++;
    }
    // Three descriptors parked at 1000 to 1002 land on 3, 4 and 5; low is then 6, so closing from
    // there also removes the parked copies.
    int low = 3;
    for (int* fd : fds) {
        ::dup2(*fd, low);
        *fd = low++;
    }
    ::close_range(static_cast<unsigned>(low), ~0u, 0);
}

int tcpListener(sockaddr_in* address)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname writes it back into address, which the
    // caller then connects to.
    address->sin_port = 0;
    socklen_t length = sizeof *address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) != 0) {
        closeFd(fd);
        return -1;
    }
    return fd;
}

} // namespace

void HandOffFloor::Queue::push(Message message)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    signal.notify();
}

// Blocks without a timeout until something is queued. A null message is a valid item and tells the
// consumer to stop.
HandOffFloor::Message HandOffFloor::Queue::pop()
{
    std::unique_lock<std::mutex> lock(mutex);
    signal.wait(lock, [this] { return !items.empty(); });
    Message message = std::move(items.front());
    items.pop_front();
    return message;
}

HandOffFloor::HandOffFloor(uint32_t size) : size(size)
{
    // A failure here leaves the thread list empty, which is how the destructor recognises an
    // incomplete set-up.
    if (!startEcho() || !startDriver())
        return;
    threads.emplace_back(&HandOffFloor::receiveLoop, this);
    threads.emplace_back(&HandOffFloor::connectionSendLoop, this);
    threads.emplace_back(&HandOffFloor::connectionReceiveLoop, this);
    threads.emplace_back(&HandOffFloor::handlerLoop, this);
    threads.emplace_back(&HandOffFloor::transmitLoop, this);
}

HandOffFloor::~HandOffFloor()
{
    // The echo ends on the TCP shutdown, the driver on its closed control
    // link; each end of the loop then ends the threads behind it.
    if (server >= 0)
        ::shutdown(server, SHUT_RDWR);
    closeFd(control[0]);
    if (threads.empty()) {
        // Set-up failed: a child may still wait for a peer that never comes.
        for (pid_t pid : {echoPid, driverPid})
            if (pid > 0)
                ::kill(pid, SIGKILL);
    }
    // The threads still use the descriptors closed below, so they are joined first; closing
    // earlier could let a reused number reach a running loop.
    for (std::thread& thread : threads)
        thread.join();
    for (pid_t pid : {echoPid, driverPid})
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    closeFd(server);
    closeFd(toClient[1]);
    closeFd(toDriver[1]);
}

bool HandOffFloor::startEcho()
{
    sockaddr_in address{};
    int listener = tcpListener(&address);
    if (listener < 0)
        return false;
    // Allocated before the fork because the child must not call the allocator.
    std::vector<uint8_t> buffer(256 * 1024);
    echoPid = ::fork();
    if (echoPid == 0) {
        keepOnly({&listener});
        int fd = ::accept(listener, nullptr, nullptr);
        noDelay(fd);
        for (;;) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0 || !sendAll(fd, buffer.data(), static_cast<size_t>(n)))
                ::_exit(0);
        }
    }
    server = echoPid > 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    // The listen backlog completes the connection even if the child has not reached accept yet.
    bool connected = server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(listener);
    if (!connected)
        return false;
    noDelay(server);
    return true;
}

bool HandOffFloor::startDriver()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toClient) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toDriver) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
        return false;
    std::vector<uint8_t> buffer(size, 0x5A);
    driverPid = ::fork();
    if (driverPid == 0) {
        keepOnly({&toClient[0], &toDriver[0], &control[1]});
        uint32_t total = 0;
        // Each count read starts one burst: 1000 means 1000 messages, each sent only after the
        // previous one has returned, then a single done byte.
        while (recvAll(control[1], reinterpret_cast<uint8_t*>(&total), sizeof total)) {
            for (uint32_t i = 0; i < total; ++i)
                if (!sendAll(toClient[0], buffer.data(), size) || !recvAll(toDriver[0], buffer.data(), size))
                    ::_exit(1);
            uint8_t done = 1;
            if (!sendAll(control[1], &done, 1))
                break;
        }
        ::_exit(0);
    }
    // The parent drops the child's ends; if it kept them, its reads would never see the end of the
    // stream once the child exits.
    closeFd(toClient[0]);
    closeFd(toDriver[0]);
    closeFd(control[1]);
    return driverPid > 0;
}

// Blocks for the whole burst. If the driver child exits midway, its end of the control link closes
// and the read fails, giving false.
bool HandOffFloor::run(int total)
{
    auto count = static_cast<uint32_t>(total);
    uint8_t done = 0;
    return ready() && sendAll(control[0], reinterpret_cast<const uint8_t*>(&count), sizeof count) &&
        recvAll(control[0], &done, 1) && done == 1;
}

void HandOffFloor::receiveLoop()
{
    for (;;) {
        auto message = std::make_unique<std::vector<uint8_t>>(size);
        if (!recvAll(toClient[1], message->data(), size))
            break;
        sendQueue.push(std::move(message));
    }
    // Passes the end of the driver's stream on, since the sending thread may be asleep in pop.
    sendQueue.push(nullptr);
}

void HandOffFloor::connectionSendLoop()
{
    while (Message message = sendQueue.pop())
        if (!sendAll(server, message->data(), message->size()))
            break;
}

void HandOffFloor::connectionReceiveLoop()
{
    for (;;) {
        auto message = std::make_unique<std::vector<uint8_t>>(size);
        if (!recvAll(server, message->data(), size))
            break;
        handlerQueue.push(std::move(message));
    }
    handlerQueue.push(nullptr);
}

// Adds one more thread switch without touching the bytes. The null is forwarded before the loop
// ends, so transmitLoop stops as well.
void HandOffFloor::handlerLoop()
{
    for (;;) {
        Message message = handlerQueue.pop();
        bool last = !message;
        transmitQueue.push(std::move(message));
        if (last)
            break;
    }
}

void HandOffFloor::transmitLoop()
{
    while (Message message = transmitQueue.pop())
        if (!sendAll(toDriver[1], message->data(), message->size()))
            break;
}

} // namespace bench
