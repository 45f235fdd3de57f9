#pragma once
// Test hook of the pipe stand-in's server end.

#include "platform/FaultQueue.h"

namespace platform {

// Test hook: fails chosen accept calls with an errno (after `after` calls
// that pass through). Installed while it lives; create and destroy it while
// no accept runs.
class MessagePipeFaultInjector {
public:
    MessagePipeFaultInjector();
    ~MessagePipeFaultInjector();
    MessagePipeFaultInjector(const MessagePipeFaultInjector&) = delete;
    MessagePipeFaultInjector& operator=(const MessagePipeFaultInjector&) = delete;

    void injectAccept(int code, int times = 1, int after = 0);
    int acceptCalls();
    // The errno due for this accept call, or 0.
    int takeAccept();

private:
    FaultQueue queue{1};
};

// The errno the installed injector plans for this accept call, or 0.
int injectedAcceptError();

} // namespace platform
