/*
 * Passes one request's results between the main thread and the transport thread through flags
 * under one mutex and one condition variable. The main thread registers a wait, then answers;
 * settle may come before or after the transport thread starts to wait, because the flags stay set
 * and the wait predicates test them first.
 */
#include "pipe/PipeRequest.h"

void PipeRequest::waitUntil(Outcome kind, uint32_t deviceAddress, uint16_t deviceConnection)
{
    std::lock_guard<std::mutex> lock(mutex);
    outcome = kind;
    address = deviceAddress;
    connectionId = deviceConnection;
}

void PipeRequest::waitForKey(const wxString& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    outcome = UntilKeyed;
    key = text;
}

bool PipeRequest::waitsForDevice(Outcome kind, uint32_t deviceAddress, uint16_t deviceConnection) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !settled && outcome == kind && address == deviceAddress && connectionId == deviceConnection;
}

bool PipeRequest::waitsForKey(const wxString& text) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !settled && outcome == UntilKeyed && key == text;
}

void PipeRequest::settle(bool succeeded, const wxString& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The first outcome wins, so a later one cannot change the result or its text.
    if (settled)
        return;
    settled = true;
    failed = !succeeded;
    keyedText = text;
    condition.notify_all();
}

bool PipeRequest::answer(IPCReply& given)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (answered)
        return false;
    reply.swap(given);
    answered = true;
    condition.notify_all();
    return true;
}

void PipeRequest::stop(const wxString& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A reply already in place is kept; its wait, if it has one, ends through stopping instead.
    if (!answered) {
        reply = IPCReply::ofText(text);
        answered = true;
        // A wait the command had not yet given the reply for is none.
        outcome = NoOutcome;
    }
    stopping = true;
    condition.notify_all();
}

IPCReply PipeRequest::awaitReply()
{
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return answered; });
    IPCReply taken;
    taken.swap(reply);
    return taken;
}

wxString PipeRequest::awaitOutcome(const wxString& given, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    bool ended = condition.wait_for(lock, limit, [this] { return settled || stopping; });
    // settled is tested apart from ended, since stopping also ends the wait; an outcome that came
    // before the stop still counts.
    if (!ended || !settled || failed)
        return kFailed;
    return outcome == UntilKeyed ? keyedText : given;
}
