#pragma once
// Waits on what a test can see of a thread rather than on a while: that a
// thread sleeps in the system call it was meant to reach (a blocked receive,
// a wait with a due time), which threads the process has, and a condition
// that no event pumping delivers. The kernel's view of the thread is read
// from /proc/self/task/<id>; a thread tells the test its id by calling
// currentThreadId() before it calls in.

#include "tests/support/WaitLimit.h"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <set>

namespace testing_support {

// A system call a thread sleeps in: its number and its six arguments.
struct BlockedCall {
    long number = -1;
    std::array<unsigned long, 6> arguments{};
};

// The kernel's id of the calling thread.
pid_t currentThreadId();
// The ids of this process's threads as they stand.
std::set<pid_t> threadIds();
// Whether the thread exists and sleeps in a system call; fills `call`.
bool sleepingInCall(pid_t thread, BlockedCall& call);
// Until the thread sleeps in a call that `accepts`, or the limit; false then.
bool waitUntilBlocked(pid_t thread, const std::function<bool(const BlockedCall&)>& accepts,
                      std::chrono::milliseconds limit = kWaitLimit);
// The same for one system call by its number (SYS_recvfrom, SYS_futex, ...).
bool waitUntilBlockedIn(pid_t thread, long number, std::chrono::milliseconds limit = kWaitLimit);
// A futex wait with a time-out: a condition variable's wait_for or
// wait_until, as a thread that waits for a due time sleeps.
bool timedFutexWait(const BlockedCall& call);
// A thread not among `known` that sleeps in a call `accepts` takes; 0 for
// none (a thread some object started since `known` was taken).
pid_t newThreadBlocked(const std::set<pid_t>& known, const std::function<bool(const BlockedCall&)>& accepts);
// Whether the thread has ended (its id is no longer the process's).
bool threadGone(pid_t thread);
// Polls the predicate on this thread, delivering no events, until it holds
// or the limit passes; gives its last value.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = kWaitLimit);

} // namespace testing_support
