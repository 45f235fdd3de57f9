#pragma once
// A listener layer for tests that fails chosen calls on purpose and passes
// the rest on (normally to the POSIX layer): the next `times` calls of one
// operation return `result` with the last socket error `code`, after `after`
// calls that pass through; nameInfo returns `result` as its resolver code.
// Installed while it lives; create and destroy it while no call runs.
//
//   platform::ListenFaultInjector faults;
//   faults.inject(platform::ListenOp::Accept, -1, platform::wsa::NetworkDown);

#include "platform/FaultQueue.h"
#include "platform/ListenSocketLayer.h"

namespace platform {

enum class ListenOp {
    ResolveWildcard,
    SetDualStack,
    SetReuseAddress,
    Bind,
    Listen,
    LocalName,
    WaitReadable,
    Accept,
    NameInfo,
    Count
};

class ListenFaultInjector : public ListenSocketLayer {
public:
    ListenFaultInjector();
    ~ListenFaultInjector() override;
    ListenFaultInjector(const ListenFaultInjector&) = delete;
    ListenFaultInjector& operator=(const ListenFaultInjector&) = delete;

    void inject(ListenOp op, int result, int code, int times = 1, int after = 0);
    int calls(ListenOp op);

    // Every call of ListenSocketLayer.
#define LISTEN_CALL(result, name, parameters) result name parameters override;
#include "platform/ListenSocketLayerCalls.def"

private:
    // Counts the call; true with the fault when one is due (its error set).
    bool take(ListenOp op, int& result);

    FaultQueue queue{static_cast<size_t>(ListenOp::Count)};
    ListenSocketLayer* next;
};

} // namespace platform
