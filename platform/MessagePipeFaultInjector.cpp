#include "platform/MessagePipeFaultInjector.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<MessagePipeFaultInjector*> installed{nullptr};
} // namespace

MessagePipeFaultInjector::MessagePipeFaultInjector()
{
    installed.store(this);
}

MessagePipeFaultInjector::~MessagePipeFaultInjector()
{
    installed.store(nullptr);
}

void MessagePipeFaultInjector::injectAccept(int code, int times, int after)
{
    queue.inject(0, -1, code, times, after);
}

int MessagePipeFaultInjector::acceptCalls()
{
    return queue.calls(0);
}

int MessagePipeFaultInjector::takeAccept()
{
    FaultQueue::Fault fault;
    return queue.take(0, fault) && !fault.passThrough ? fault.code : 0;
}

int injectedAcceptError()
{
    MessagePipeFaultInjector* injector = installed.load();
    return injector ? injector->takeAccept() : 0;
}

} // namespace platform
