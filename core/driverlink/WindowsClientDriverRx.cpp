// The receive path: driver to client. The reads kept pending, their buffers
// and what a completed read becomes.

#include "core/driverlink/WindowsClientDriver.h"

#include "core/wire/MessageTypes.h"
#include "platform/DeviceErrors.h"

#include <wx/log.h>

#include <cstdlib>
#include <cstring>

namespace winerr = platform::winerr;

namespace {
constexpr uint32_t kSmallestRxBuffer = 4096;
constexpr uint32_t kShrinkThreshold = 8192;
} // namespace

void WindowsClientDriver::rxThreadRoutine()
{
    RxSlots pending;
    RxSlots handled;
    bool go = true;
    for (size_t issued = 0; go && issued < PendingReads && !stopping(); ++issued) {
        RxSlot slot;
        go = newRxSlot(slot) && issueRead(slot);
        if (go)
            pending.push_back(std::move(slot));
    }
    uint64_t waits = 0;
    while (go && !pending.empty()) {
        rxWaitMark.store((++waits << 16) | pending.size());
        // Oldest first: the driver completes reads in the order they were
        // issued, so this is the order of its messages.
        RxSlot slot = std::move(pending.front());
        pending.pop_front();
        go = processRxOverlapped(slot) == Step::Go && !stopping();
        rxWaitMark.store(0);
        if (!go)
            break;
        // A read that took a large message goes back to the normal size, so
        // that no pending read keeps the largest buffer it was ever offered.
        // (Not the read just grown for a message still to come.)
        if (slot.grownForNext)
            slot.grownForNext = false;
        else if (slot.size > InitialReceiveBuffer && !shrinkToNormal(slot))
            break;
        handled.push_back(std::move(slot));
        if (pending.size() <= ReissueLevel)
            go = reissueReads(pending, handled);
    }
    // The reads still pending are withdrawn, each request before its buffer.
    pending.clear();
    handled.clear();
    markThreadEnded(true);
}

bool WindowsClientDriver::reissueReads(RxSlots& pending, RxSlots& handled)
{
    while (!handled.empty()) {
        if (stopping() || !issueRead(handled.front()))
            return false;
        pending.push_back(std::move(handled.front()));
        handled.pop_front();
    }
    return true;
}

bool WindowsClientDriver::newRxSlot(RxSlot& slot)
{
    slot.buffer.reset(static_cast<uint8_t*>(std::calloc(1, InitialReceiveBuffer)));
    if (!slot.buffer) {
        wxLogError("Out of memory reallocing rx driver buffer");
        return false;
    }
    slot.size = InitialReceiveBuffer;
    return true;
}

bool WindowsClientDriver::issueRead(RxSlot& slot)
{
    uint32_t error = winerr::Success;
    slot.request = device->createRequest(&error);
    if (!slot.request) {
        wxLogError("rxThread overlapped.hEvent failed, %s (0x%08x)", errorText(error), error);
        return false;
    }
    slot.completedAtOnce = false;
    for (;;) {
        uint32_t bytes = 0;
        uint32_t result =
            device->control(*slot.request, IoctlReceiveMessage, nullptr, 0, slot.buffer.get(), slot.size, &bytes);
        if (result == winerr::Success) {
            // Completed at once: a message like any other, taken in its turn
            // so that the reads issued before it keep their place.
            slot.completedAtOnce = true;
            slot.bytesAtOnce = bytes;
            return true;
        }
        if (result == winerr::NoSystemResources) {
            resourceSleep();
            wxLogMessage("Warning driver rx (deviceIo) resources exhausted!");
            if (stopping())
                return false;
            continue;
        }
        if (result != winerr::IoPending) {
            wxLogError("Failed to send rxtxbuffer to driver, %s (0x%08x)", errorText(result), result);
            return false;
        }
        return true;
    }
}

void WindowsClientDriver::handleReceived(const uint8_t* buffer, uint32_t bytes, uint32_t capacity)
{
    if (bytes > capacity) {
        wxLogWarning("Driver message of %u bytes dropped: the receive buffer holds %u bytes", bytes, capacity);
        return;
    }
    if (bytes < msg::HeaderSize || msg::totalLength(buffer) > bytes) {
        wxLogWarning("Driver message of %u bytes dropped: its header gives %llu bytes", bytes,
                     static_cast<unsigned long long>(bytes < msg::HeaderSize ? 0 : msg::totalLength(buffer)));
        return;
    }
    size_t total = static_cast<size_t>(msg::totalLength(buffer));
    auto* copy = static_cast<uint8_t*>(std::malloc(total));
    if (!copy) {
        wxLogError("Out of memory copying a driver message of %zu bytes", total);
        return;
    }
    std::memcpy(copy, buffer, total);
    uint8_t type = msg::type(copy);
    uint16_t connectionId = (type == MSG_HUB_LOGIN_ACK || type == MSG_HUB_LOGOUT_ACK)
        ? OwnConnectionId
        : expandAddress(copy + msg::AddressOffset);
    handleDriverRxMsg(copy, connectionId);
}

bool WindowsClientDriver::growRxBuffer(uint32_t needed, RxSlot& slot)
{
    auto* grown = static_cast<uint8_t*>(std::realloc(slot.buffer.get(), needed));
    if (!grown)
        return false;
    slot.buffer.release();
    slot.buffer.reset(grown);
    slot.size = needed;
    return true;
}

bool WindowsClientDriver::shrinkToNormal(RxSlot& slot)
{
    if (growRxBuffer(InitialReceiveBuffer, slot))
        return true;
    wxLogError("Out of memory reallocing rx driver buffer");
    return false;
}

bool WindowsClientDriver::shrinkRxBuffer(RxSlot& slot)
{
    uint32_t smaller = slot.size < kShrinkThreshold ? kSmallestRxBuffer : slot.size / 2;
    return growRxBuffer(smaller, slot);
}

WindowsClientDriver::Step WindowsClientDriver::processRxOverlapped(RxSlot& slot)
{
    uint32_t bytes = slot.bytesAtOnce;
    uint32_t result = slot.completedAtOnce ? winerr::Success : device->result(*slot.request, &bytes);
    slot.completedAtOnce = false;
    if (result == winerr::Success) {
        handleReceived(slot.buffer.get(), bytes, slot.size);
        // The driver's answer to the logout is the last message it sends.
        bool loggedOut = bytes > 0 && bytes <= slot.size && slot.buffer.get()[0] == MSG_HUB_LOGOUT_ACK;
        return loggedOut ? Step::End : Step::Go;
    }
    if (result == winerr::InvalidUserBuffer) {
        // The driver reports the size its message needs; a size that is
        // no larger, or beyond the largest message, would never fit.
        if (bytes <= slot.size || bytes > msg::MaxMessageSize) {
            wxLogError("Driver asked for a receive buffer of %u bytes (the buffer has %u): the receive ends", bytes,
                       slot.size);
            return Step::End;
        }
        if (!growRxBuffer(bytes, slot)) {
            wxLogError("Out of memory reallocing rx driver buffer");
            return Step::End;
        }
        slot.grownForNext = true;
        return Step::Go;
    }
    if (result == winerr::NoSystemResources) {
        uint32_t before = slot.size;
        if (!shrinkRxBuffer(slot)) {
            wxLogError("Out of memory reallocing rx driver buffer when resources exhausted");
            return Step::End;
        }
        wxLogMessage("Warning driver rx (Overlapped) resources exhausted, shrinking buffer %d -> %d",
                     static_cast<int>(before), static_cast<int>(slot.size));
        return Step::Go;
    }
    if (result == winerr::OperationAborted && stopping()) {
        wxLogInfo("Driver receive request cancelled at shutdown");
        return Step::End;
    }
    wxLogError("rx GetOverlappedResult failed, %s (0x%08x)", errorText(result), result);
    return Step::End;
}
