/*
 * Puts one socket layer in front of another so that chosen calls fail with a prepared result while
 * the rest reach the wrapped layer. A socket operation asks the queue through take, which also
 * counts the call, and either answers from the fault that is due or forwards its arguments
 * unchanged. Closing is special, since it reaches the wrapped layer even when a fault is due.
 * Construction and destruction switch the process-wide layer, so nested injectors must be
 * destroyed in reverse order of creation.
 */
#include "platform/SocketFaultInjector.h"

#include "platform/SocketErrors.h"

namespace platform {

// The current layer is read before this object is installed. In the other order socketLayer()
// would return the injector itself and each forwarded call would recurse without end.
SocketFaultInjector::SocketFaultInjector() : next(&socketLayer())
{
    // Published only once fully built: connection threads of a running
    // test call through the installed layer at any moment.
    installSocketLayer(this);
}

SocketFaultInjector::~SocketFaultInjector()
{
    // This is never null: if the POSIX layer was in use, its own address is installed again, which
    // selects the same layer as null does.
    installSocketLayer(next);
}

void SocketFaultInjector::inject(SocketOp op, long result, int code, int times, int after)
{
    queue.inject(static_cast<size_t>(op), result, code, times, after);
}

void SocketFaultInjector::clear()
{
    queue.clear();
}

int SocketFaultInjector::calls(SocketOp op)
{
    return queue.calls(static_cast<size_t>(op));
}

bool SocketFaultInjector::take(SocketOp op, Fault& fault)
{
    return queue.take(static_cast<size_t>(op), fault);
}

long SocketFaultInjector::fail(const Fault& fault)
{
    // The code goes to the calling thread's last error, where callers look after a failing result,
    // just as after a real failure.
    setLastSocketError(fault.code);
    return fault.result;
}

int SocketFaultInjector::open(int family, int type, int protocol)
{
    Fault f;
    return take(SocketOp::Open, f) ? static_cast<int>(fail(f)) : next->open(family, type, protocol);
}

int SocketFaultInjector::setNoDelay(int socket)
{
    Fault f;
    return take(SocketOp::SetNoDelay, f) ? static_cast<int>(fail(f)) : next->setNoDelay(socket);
}

int SocketFaultInjector::setBlocking(int socket, bool blocking)
{
    Fault f;
    return take(SocketOp::SetBlocking, f) ? static_cast<int>(fail(f)) : next->setBlocking(socket, blocking);
}

int SocketFaultInjector::connect(int socket, const sockaddr* address, socklen_t length)
{
    Fault f;
    return take(SocketOp::Connect, f) ? static_cast<int>(fail(f)) : next->connect(socket, address, length);
}

int SocketFaultInjector::waitWritable(int socket, int timeoutMs)
{
    Fault f;
    return take(SocketOp::WaitWritable, f) ? static_cast<int>(fail(f)) : next->waitWritable(socket, timeoutMs);
}

int SocketFaultInjector::pendingError(int socket, int* error)
{
    Fault f;
    if (!take(SocketOp::PendingError, f))
        return next->pendingError(socket, error);
    // The query itself counts as successful, so the last error is cleared and the code travels
    // through the out parameter. Injecting result 0 with code 10061 makes a finished connect look
    // refused: the call returns 0 and *error is 10061.
    setLastSocketError(0);
    if (error)
        *error = f.code;
    return static_cast<int>(f.result);
}

long SocketFaultInjector::recv(int socket, void* buffer, size_t length, int flags)
{
    Fault f;
    return take(SocketOp::Recv, f) ? fail(f) : next->recv(socket, buffer, length, flags);
}

long SocketFaultInjector::send(int socket, const void* buffer, size_t length, int flags)
{
    Fault f;
    return take(SocketOp::Send, f) ? fail(f) : next->send(socket, buffer, length, flags);
}

int SocketFaultInjector::shutdown(int socket)
{
    Fault f;
    return take(SocketOp::Shutdown, f) ? static_cast<int>(fail(f)) : next->shutdown(socket);
}

int SocketFaultInjector::close(int socket)
{
    // A refused close still releases the descriptor, as a failed close does.
    Fault f;
    if (!take(SocketOp::Close, f))
        return next->close(socket);
    // The real close sets the last error too, so it must run before fail, or it would overwrite
    // the injected code.
    next->close(socket);
    return static_cast<int>(fail(f));
}

int SocketFaultInjector::peerName(int socket, sockaddr* address, socklen_t* length)
{
    Fault f;
    return take(SocketOp::PeerName, f) ? static_cast<int>(fail(f)) : next->peerName(socket, address, length);
}

int SocketFaultInjector::resolve(const std::string& host, const std::string& port, const AddressHints& hints,
                                 AddressList& out)
{
    Fault f;
    // The result is a resolver code, not a socket error, so fail is bypassed: the last socket
    // error and the address list stay as they were.
    return take(SocketOp::Resolve, f) ? static_cast<int>(f.result) : next->resolve(host, port, hints, out);
}

std::string SocketFaultInjector::resolverErrorText(int code)
{
    // This has no SocketOp, so it is neither counted nor made to fail, and an injected resolver
    // code still gets its text from the wrapped layer.
    return next->resolverErrorText(code);
}

} // namespace platform
