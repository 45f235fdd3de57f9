#pragma once
// A socket layer for tests that fails chosen calls on purpose and passes the
// rest to another layer (normally the POSIX one). An injected fault makes the
// next `times` calls of one operation return `result` with the last socket
// error `code`, after `after` calls that pass through untouched;
// pendingError instead reports `code` as the pending error and resolve
// returns `result` as its resolver code. It also counts every call.
//
//   platform::SocketFaultInjector faults;        // installs itself
//   faults.inject(platform::SocketOp::Recv, -1, platform::wsa::NoBufferSpace, 2);
//
// Installed for the process while it lives; the previous layer comes back at
// destruction. Create and destroy it while no socket call runs.

#include "platform/FaultQueue.h"
#include "platform/SocketLayer.h"

namespace platform {

enum class SocketOp {
    Open,
    SetNoDelay,
    SetBlocking,
    Connect,
    WaitWritable,
    PendingError,
    Recv,
    Send,
    Shutdown,
    Close,
    PeerName,
    Resolve,
    Count
};

class SocketFaultInjector : public SocketLayer {
public:
    SocketFaultInjector();
    ~SocketFaultInjector() override;
    SocketFaultInjector(const SocketFaultInjector&) = delete;
    SocketFaultInjector& operator=(const SocketFaultInjector&) = delete;

    void inject(SocketOp op, long result, int code, int times = 1, int after = 0);
    void clear();
    // Calls of the operation so far, injected or passed on.
    int calls(SocketOp op);

    // Every call of SocketLayer.
#define SOCKET_CALL(result, name, parameters) result name parameters override;
#include "platform/SocketLayerCalls.def"

private:
    using Fault = FaultQueue::Fault;
    // Counts the call; true with the fault when one is due.
    bool take(SocketOp op, Fault& fault);
    long fail(const Fault& fault);

    FaultQueue queue{static_cast<size_t>(SocketOp::Count)};
    SocketLayer* next;
};

} // namespace platform
