/*
 * Sits in front of another listener layer and answers chosen calls with planned failures. Each
 * overridden call first asks take, which counts it and consumes a planned outcome from the queue;
 * when no failure is due, the call goes on to next with its arguments unchanged. Construction and
 * destruction swap the process-wide layer, so nested injectors must be destroyed in reverse order.
 */
#include "platform/ListenFaultInjector.h"

#include "platform/SocketErrors.h"

namespace platform {

// next is read before this object is installed; the other way round it would point to the object
// itself and passed-on calls would recurse without end.
ListenFaultInjector::ListenFaultInjector() : next(&listenSocketLayer())
{
    // Published only once fully built: connection threads of a running
    // test call through the installed layer at any moment.
    installListenSocketLayer(this);
}

ListenFaultInjector::~ListenFaultInjector()
{
    installListenSocketLayer(next);
}

void ListenFaultInjector::inject(ListenOp op, int result, int code, int times, int after)
{
    queue.inject(static_cast<size_t>(op), result, code, times, after);
}

int ListenFaultInjector::calls(ListenOp op)
{
    return queue.calls(static_cast<size_t>(op));
}

bool ListenFaultInjector::take(ListenOp op, int& result)
{
    FaultQueue::Fault fault;
    // On false, result is left unset, so the callers read their r only after true.
    if (!queue.take(static_cast<size_t>(op), fault))
        return false;
    setLastSocketError(fault.code);
    result = static_cast<int>(fault.result);
    return true;
}

int ListenFaultInjector::resolveWildcard(const char* service, const AddressHints& hints, AddressList& out)
{
    int r;
    return take(ListenOp::ResolveWildcard, r) ? r : next->resolveWildcard(service, hints, out);
}

int ListenFaultInjector::setDualStack(int socket)
{
    int r;
    return take(ListenOp::SetDualStack, r) ? r : next->setDualStack(socket);
}

int ListenFaultInjector::setReuseAddress(int socket)
{
    int r;
    return take(ListenOp::SetReuseAddress, r) ? r : next->setReuseAddress(socket);
}

int ListenFaultInjector::bind(int socket, const sockaddr* address, socklen_t length)
{
    int r;
    return take(ListenOp::Bind, r) ? r : next->bind(socket, address, length);
}

int ListenFaultInjector::listen(int socket, int backlog)
{
    int r;
    return take(ListenOp::Listen, r) ? r : next->listen(socket, backlog);
}

int ListenFaultInjector::localName(int socket, sockaddr* address, socklen_t* length)
{
    int r;
    return take(ListenOp::LocalName, r) ? r : next->localName(socket, address, length);
}

int ListenFaultInjector::waitReadable(int socket, int timeoutMs)
{
    int r;
    return take(ListenOp::WaitReadable, r) ? r : next->waitReadable(socket, timeoutMs);
}

int ListenFaultInjector::accept(int socket, sockaddr* address, socklen_t* length)
{
    int r;
    return take(ListenOp::Accept, r) ? r : next->accept(socket, address, length);
}

int ListenFaultInjector::nameInfo(const sockaddr* address, socklen_t length, std::string& host, std::string& service)
{
    int r;
    // An injected failure leaves host and service as the caller passed them.
    return take(ListenOp::NameInfo, r) ? r : next->nameInfo(address, length, host, service);
}

} // namespace platform
