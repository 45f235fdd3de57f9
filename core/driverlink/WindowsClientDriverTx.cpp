// The transmit path: client to driver. The writes kept in flight, their
// completion in the queue's order, and the bookkeeping that follows it.

#include "core/driverlink/WindowsClientDriver.h"

#include "core/wire/MessageTypes.h"
#include "platform/DeviceErrors.h"

#include <wx/log.h>

#include <cstdlib>
#include <cstring>

namespace winerr = platform::winerr;

void WindowsClientDriver::txThreadRoutine()
{
    TxWrites inFlight;
    Step step = Step::Go;
    while (step == Step::Go) {
        std::unique_ptr<TxItem> item = nextTxItem(inFlight, &step);
        if (item)
            step = sendItem(inFlight, std::move(item));
        if (step == Step::Go && inFlight.size() >= WritesInFlight)
            step = processTxOverlapped(inFlight);
    }
    // The writes still in flight are abandoned, each request before its message.
    inFlight.clear();
    txInFlight.store(0);
    markThreadEnded(false);
}

std::unique_ptr<ClientDriver::TxItem> WindowsClientDriver::nextTxItem(TxWrites& inFlight, Step* step)
{
    if (inFlight.empty()) {
        txInFlight.store(0);
        return driverTxBlockingTake();
    }
    std::unique_ptr<TxItem> item = driverTxTryTake();
    if (item)
        return item;
    // Nothing queued: while a write whose completion changes the link's
    // state is in flight, the oldest write is the next thing to wait for;
    // otherwise the completions are taken as they have come, and looked for
    // again after a bounded wait for the queue.
    if (awaitsBookkeeping(inFlight)) {
        *step = processTxOverlapped(inFlight);
        return nullptr;
    }
    *step = collectCompletedWrites(inFlight);
    if (*step == Step::End || inFlight.empty())
        return nullptr;
    txInFlight.store(inFlight.size());
    return driverTxTakeFor(collectInterval);
}

bool WindowsClientDriver::awaitsBookkeeping(const TxWrites& inFlight)
{
    for (const TxWrite& write : inFlight)
        if (write.type == MSG_BIND_ACK || write.type == MSG_DEVICE_UNBIND || write.type == MSG_HUB_LOGOUT)
            return true;
    return false;
}

WindowsClientDriver::Step WindowsClientDriver::sendItem(TxWrites& inFlight, std::unique_ptr<TxItem> item)
{
    uint8_t* message = item->message.get();
    uint8_t type = msg::type(message);
    if (type == MSG_RELEASE_ADDRESSES) {
        // The unbinds queued before it reach the driver under the addresses
        // they were sent with; only then may the addresses go to new devices.
        if (completeAllWrites(inFlight) == Step::End)
            return Step::End;
        releaseConnectionAddresses(static_cast<uint16_t>(msg::address(message) & 0xFFFF));
        return Step::Go;
    }
    // Everything queued before the logout reaches the driver before it.
    if (type == MSG_HUB_LOGOUT && completeAllWrites(inFlight) == Step::End)
        return Step::End;
    TxWrite write;
    write.type = type;
    write.item = std::move(item);
    uint32_t error = winerr::Success;
    write.request = device->createRequest(&error);
    if (!write.request) {
        wxLogError("tx overlapped.hEvent CreateEvent failed,  %s (0x%08x)", errorText(error), error);
        return Step::End;
    }
    if (!prepareTxMessage(*write.item, &write.serverAddress))
        return Step::Go; // dropped: logged or released by the preparation
    if (issueWrite(inFlight, std::move(write)) == Step::End)
        return Step::End;
    // The logout is the last write: the thread ends once it has completed.
    return type == MSG_HUB_LOGOUT ? completeAllWrites(inFlight) : Step::Go;
}

WindowsClientDriver::Step WindowsClientDriver::issueWrite(TxWrites& inFlight, TxWrite write)
{
    uint8_t* message = write.item->message.get();
    auto length = static_cast<uint32_t>(msg::totalLength(message));
    write.completedAtOnce = false;
    for (;;) {
        uint32_t bytes = 0;
        uint32_t result = device->control(*write.request, IoctlSendMessage, message, length, nullptr, 0, &bytes);
        if (result == winerr::Success) {
            // Completed at once: the driver has taken the writes issued
            // before it too, so they are completed first, then this one.
            write.completedAtOnce = true;
            inFlight.push_back(std::move(write));
            return completeAllWrites(inFlight);
        }
        if (result == winerr::NoSystemResources) {
            // Nothing behind it has been issued yet: retried in place.
            resourceSleep();
            wxLogMessage("Warning tx (deviceIo) resources exhausted!");
            if (stopping())
                return Step::End;
            continue;
        }
        if (result != winerr::IoPending) {
            wxLogError("tx GetLastError() != ERROR_IO_PENDING, error %s (0x%08x)", errorText(result), result);
            return Step::End;
        }
        inFlight.push_back(std::move(write));
        return Step::Go;
    }
}

WindowsClientDriver::Step WindowsClientDriver::completeAllWrites(TxWrites& inFlight)
{
    while (!inFlight.empty())
        if (processTxOverlapped(inFlight) == Step::End)
            return Step::End;
    return Step::Go;
}

WindowsClientDriver::Step WindowsClientDriver::processTxOverlapped(TxWrites& inFlight)
{
    TxWrite write = std::move(inFlight.front());
    inFlight.pop_front();
    uint32_t bytes = 0;
    uint32_t result = write.completedAtOnce ? winerr::Success : device->result(*write.request, &bytes);
    return completeWrite(inFlight, std::move(write), result);
}

WindowsClientDriver::Step WindowsClientDriver::collectCompletedWrites(TxWrites& inFlight)
{
    while (!inFlight.empty()) {
        TxWrite& oldest = inFlight.front();
        uint32_t bytes = 0;
        uint32_t result = oldest.completedAtOnce ? winerr::Success : device->tryResult(*oldest.request, &bytes);
        if (result == winerr::IoIncomplete)
            return Step::Go;
        TxWrite write = std::move(oldest);
        inFlight.pop_front();
        if (completeWrite(inFlight, std::move(write), result) == Step::End)
            return Step::End;
    }
    return Step::Go;
}

WindowsClientDriver::Step WindowsClientDriver::completeWrite(TxWrites& inFlight, TxWrite write, uint32_t result)
{
    if (result == winerr::Success) {
        txBookkeeping(*write.item, write.type, write.serverAddress);
        return write.type == MSG_HUB_LOGOUT ? Step::End : Step::Go;
    }
    if (result == winerr::NoSystemResources)
        return retryAfterWritesInFlight(inFlight, std::move(write));
    if (result == winerr::OperationAborted && stopping()) {
        wxLogInfo("Driver send request cancelled at shutdown");
        return Step::End;
    }
    wxLogError("tx GetOverlappedResult failed, %s (0x%08x)", errorText(result), result);
    return Step::End;
}

WindowsClientDriver::Step WindowsClientDriver::retryAfterWritesInFlight(TxWrites& inFlight, TxWrite write)
{
    // The writes behind it are with the driver already: they complete first,
    // so that the bookkeeping follows the order in which the driver takes them.
    if (completeAllWrites(inFlight) == Step::End)
        return Step::End;
    resourceSleep();
    wxLogMessage("Warning tx (overlapped) resources exhausted");
    if (stopping())
        return Step::End;
    return issueWrite(inFlight, std::move(write));
}

bool WindowsClientDriver::prepareTxMessage(TxItem& item, uint32_t* serverAddress)
{
    uint8_t* message = item.message.get();
    uint8_t type = msg::type(message);
    *serverAddress = msg::address(message);
    // Every server message goes to the driver only for a device that a
    // delivered bind answer mapped, address 0 included; the link's own
    // messages carry no device address.
    if (item.connectionId != OwnConnectionId) {
        // Only a bind answer gives a device a local address; other traffic
        // goes by the ticket its device check gave it.
        const uint8_t local = type == MSG_BIND_ACK ? mapBindAnswer(*serverAddress, item.connectionId)
                                                   : localAddressFor(item.ticket, *serverAddress, item.connectionId);
        if (local == 0) {
            if (type == MSG_BIND_ACK)
                failBind(*serverAddress, item.connectionId);
            else
                DeviceTicket::refuse(type, *serverAddress, item.connectionId);
            return false;
        }
        msg::setAddress(message, local);
    }
    if (type != MSG_BIND_ACK)
        return true;
    if (msg::totalLength(message) < BindAckMinimumLength) {
        size_t length = static_cast<size_t>(msg::totalLength(message));
        auto* grown = static_cast<uint8_t*>(std::realloc(message, BindAckMinimumLength));
        if (!grown) {
            wxLogError("Out of memory extending a bind answer for the driver");
            failBind(*serverAddress, item.connectionId);
            return false;
        }
        item.message.release();
        item.message.reset(grown);
        message = grown;
        std::memset(message + length, 0, BindAckMinimumLength - length);
        msg::setPayloadLength(message, BindAckMinimumLength - msg::HeaderSize);
    }
    msg::writeLe16(message + BindAckConnectionOffset, item.connectionId);
    msg::writeLe32(message + BindAckServerAddressOffset, *serverAddress);
    return true;
}

void WindowsClientDriver::txBookkeeping(const TxItem& item, uint8_t type, uint32_t serverAddress)
{
    if (type == MSG_DEVICE_UNBIND)
        removeDeviceInUse(item.connectionId, serverAddress);
    else if (type == MSG_BIND_ACK)
        bindDelivered(item.connectionId, serverAddress);
    else if (type == MSG_HUB_LOGOUT)
        logoutDelivered.store(true);
}
