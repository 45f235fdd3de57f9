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

    int resolveWildcard(const char* service, const AddressHints& hints, AddressList& out) override;
    int setDualStack(int socket) override;
    int setReuseAddress(int socket) override;
    int bind(int socket, const sockaddr* address, socklen_t length) override;
    int listen(int socket, int backlog) override;
    int localName(int socket, sockaddr* address, socklen_t* length) override;
    int waitReadable(int socket, int timeoutMs) override;
    int accept(int socket, sockaddr* address, socklen_t* length) override;
    int nameInfo(const sockaddr* address, socklen_t length, std::string& host, std::string& service) override;

private:
    // Counts the call; true with the fault when one is due (its error set).
    bool take(ListenOp op, int& result);

    FaultQueue queue{static_cast<size_t>(ListenOp::Count)};
    ListenSocketLayer* next;
};

} // namespace platform
