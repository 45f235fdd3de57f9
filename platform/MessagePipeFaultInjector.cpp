/*
 * Lets a test plan errno values for accept calls. A MessagePipeFaultInjector registers itself in
 * one process-wide pointer, and injectedAcceptError asks the registered one for the next fault; 0
 * means that the real accept should run.
 */
#include "platform/MessagePipeFaultInjector.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<MessagePipeFaultInjector*> installedMessagePipeFaultInjector{nullptr};
} // namespace

MessagePipeFaultInjector::MessagePipeFaultInjector()
{
    // There is one slot: a second injector replaces the first, and destroying either empties it.
    installedMessagePipeFaultInjector.store(this);
}

MessagePipeFaultInjector::~MessagePipeFaultInjector()
{
    installedMessagePipeFaultInjector.store(nullptr);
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
    MessagePipeFaultInjector* injector = installedMessagePipeFaultInjector.load();
    return injector ? injector->takeAccept() : 0;
}

} // namespace platform
