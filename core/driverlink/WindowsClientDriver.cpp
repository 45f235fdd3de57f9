#include "core/driverlink/WindowsClientDriver.h"

#include "app/interface/Application.h"
#include "app/events/ThreadEvents.h"
#include "core/wire/MessageTypes.h"
#include "foundation/Resources.h"
#include "payloads/SetDebugLevelPayload.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceInfoSet.h"
#include "app/interface/DriverInstallation.h"
#include "foundation/DriverVersion.h"

#include <wx/app.h>
#include <wx/log.h>

#include <cstring>

namespace winerr = platform::winerr;

namespace {
constexpr const char* kUsb3Guid = "{CD0BA15E-1596-4BC3-8327-E94EE9EA84F1}";
constexpr const char* kUsb2ProbeGuid = "{B95A5388-4167-4423-B021-FB7D8C2C8FDE}";
constexpr const char* kUsb2ChannelGuid = "{4BFC3844-3F9C-4953-BB49-42E6EF852027}";
constexpr uint32_t kSmallestRxBuffer = 4096;
constexpr uint32_t kShrinkThreshold = 8192;
constexpr std::chrono::milliseconds kResourceSleep{500};
constexpr std::chrono::milliseconds kCancelRound{100};
const char* const kLoadingLabel = "(Please wait, loading driver...)";

wxString errorText(uint32_t code)
{
    return wxString::FromUTF8(platform::windowsErrorText(code).c_str());
}
} // namespace

WindowsClientDriver::Guids WindowsClientDriver::guidsFor(bool usb3)
{
    return usb3 ? Guids{kUsb3Guid, kUsb3Guid} : Guids{kUsb2ProbeGuid, kUsb2ChannelGuid};
}

WindowsClientDriver::WindowsClientDriver(Application* owner, bool runningAsService)
    : ClientDriver(owner, runningAsService)
{
}

WindowsClientDriver::~WindowsClientDriver()
{
    // A link that was started and never stopped still ends its threads here:
    // a running thread must not outlive the object it works on.
    if (rxThread.joinable() || txThread.joinable())
        shutdownLink();
}

bool WindowsClientDriver::start()
{
    postThreadEventString(appObject(), EVT_ID_TREE_ROOT_LABEL, kLoadingLabel);
    bool started = installIfNeeded() && openChannel() && logIn();
    postThreadEventString(appObject(), EVT_ID_TREE_ROOT_LABEL, wxString());
    return started;
}

bool WindowsClientDriver::probeInstalledDriver(DriverProbe* probe)
{
    uint32_t error = winerr::Success;
    auto set = platform::DeviceInfoSet::open(guidsFor(owner->useUsb3Driver).probe,
                                             platform::DeviceQuery::RegisteredDevices, &error);
    if (!set) {
        wxLogError("Error enumerating drivers, %s (0x%08x)", errorText(error), error);
        return false;
    }
    if (set->device(0) == winerr::Success) {
        probe->notedError = set->buildDriverList(0);
        for (uint32_t index = 0; probe->notedError == winerr::Success; ++index) {
            platform::InstalledDriver driver;
            probe->notedError = set->driver(0, index, &driver);
            if (probe->notedError != winerr::Success)
                break;
            if (driver.date > probe->date || (driver.date == probe->date && driver.version > probe->version)) {
                probe->date = driver.date;
                probe->version = driver.version;
            }
        }
    }
    if ((error = set->release()) != winerr::Success) {
        wxLogError("Error enumerating drivers, %s (0x%08x)", errorText(error), error);
        return false;
    }
    return true;
}

bool WindowsClientDriver::embeddedDriverVer(uint64_t* date, uint64_t* version)
{
    wxString inf = getResource(owner->useUsb3Driver ? "qxusb3hc.inf" : "qxhcd.inf");
    wxString value = parseDriverVer(inf);
    std::optional<uint64_t> fileTime = wxStringDateToFILETIME(value.BeforeFirst(','));
    *date = fileTime.value_or(0);
    *version = parseDriverVersion(value.AfterFirst(','));
    return fileTime.has_value();
}

bool WindowsClientDriver::installIfNeeded()
{
    DriverProbe probe;
    if (!probeInstalledDriver(&probe))
        return false;
    uint64_t embeddedDate = 0;
    uint64_t embeddedVersion = 0;
    embeddedDriverVer(&embeddedDate, &embeddedVersion);
    bool upgrade = false;
    if (probe.notedError != winerr::NoMoreItems) {
        wxLogMessage("No drivers found, they will be installed");
    } else if (probe.date == 0) {
        wxLogMessage("WARNING Installed drivers are corrupted (don't have date data) will attempt to fix...");
    } else if (embeddedDate > probe.date || (embeddedDate == probe.date && embeddedVersion > probe.version)) {
        wxLogMessage("Drivers are old, they will be upgraded");
        upgrade = true;
    } else {
        wxLogStatus("Drivers are up-to-date");
        return true;
    }
    if (!owner->driverInstallation) {
        wxLogError("The drivers need installing, but this program has no driver installer");
        return false;
    }
    return owner->driverInstallation->installOrUpgradeDrivers(*this, upgrade);
}

uint32_t WindowsClientDriver::openHub()
{
    device.reset();
    uint32_t error = winerr::Success;
    auto set = platform::DeviceInfoSet::open(guidsFor(owner->useUsb3Driver).channel,
                                             platform::DeviceQuery::PresentInterfaces, &error);
    if (!set) {
        wxLogMessage("SetupDiGetClassDevs failed");
        return error;
    }
    std::string path;
    uint32_t required = 0;
    if ((error = set->interfaceAt(0)) != winerr::Success) {
        wxLogMessage("SetupDiEnumDeviceInterfaces failed");
    } else if ((error = set->interfaceDetailSize(0, &required)) != winerr::InsufficientBuffer) {
        wxLogMessage("SetupDiGetDeviceInterfaceDetail 1 failed");
        if (error == winerr::Success)
            error = winerr::GenFailure;
    } else if ((error = set->interfaceDetail(0, &path)) != winerr::Success) {
        wxLogMessage("SetupDiGetDeviceInterfaceDetail 2 failed");
    } else if (!(device = platform::DeviceChannel::open(path, &error))) {
        wxLogMessage("CreateFile failed");
    }
    uint32_t released = set->release();
    if (error != winerr::Success)
        return error;
    if (released != winerr::Success) {
        wxLogMessage("SetupDiDestroyDeviceInfoList failed");
        device.reset();
        return released;
    }
    return winerr::Success;
}

bool WindowsClientDriver::openChannel()
{
    uint32_t result = openHub();
    if (result == winerr::NoMoreItems) {
        if (owner->driverInstallation)
            owner->driverInstallation->runEnumerator();
        result = openHub();
    }
    if (result != winerr::Success) {
        wxLogError("Hub failed to open error, %s (0x%08x)", errorText(result), result);
        return false;
    }
    return true;
}

void WindowsClientDriver::startThreads()
{
    {
        std::lock_guard<std::mutex> lock(endMutex);
        rxEnded = false;
        txEnded = false;
    }
    stopRequested.store(false);
    logoutDelivered.store(false);
    rxThread = std::thread(&WindowsClientDriver::rxThreadRoutine, this);
    txThread = std::thread(&WindowsClientDriver::txThreadRoutine, this);
}

bool WindowsClientDriver::logIn()
{
    startThreads();
    bool answered = false;
    {
        std::unique_lock<std::mutex> lock(loginMutex);
        queueDriverMessage(makeHubLoginMsg(), OwnConnectionId);
        loginCondition.wait_for(lock, loginTimeout, [this] {
            std::lock_guard<std::mutex> ended(endMutex);
            return driverVersion.load() != VersionUnknown || rxEnded;
        });
        answered = driverVersion.load() != VersionUnknown;
    }
    if (!answered) {
        bool channelEnded = false;
        {
            std::lock_guard<std::mutex> lock(endMutex);
            channelEnded = rxEnded;
        }
        if (channelEnded)
            wxLogError("The driver channel failed before the driver answered the login; the driver link is closed");
        else
            wxLogError("The driver did not answer the login within %ld ms; the driver link is closed",
                       static_cast<long>(loginTimeout.count()));
        shutdownLink();
        return false;
    }
    uint8_t version = driverVersion.load();
    if (version != SupportedDriverVersion) {
        wxLogError("Driver <-> Client mismatch. Installed driver is version %u, this client supports version %d "
                   "only. Please restart this client and drivers should upgrade automatically",
                   static_cast<unsigned>(version), static_cast<int>(SupportedDriverVersion));
        shutdownLink();
        return false;
    }
    if (owner->read(cfg::SetAddressInstanceId))
        queueDriverMessage(makeDriverCommandMsg("SET ADDRESS_INSTANCEID"), OwnConnectionId);
    return true;
}

void WindowsClientDriver::resourceSleep()
{
    std::this_thread::sleep_for(kResourceSleep);
}

void WindowsClientDriver::markThreadEnded(bool rx)
{
    {
        std::lock_guard<std::mutex> lock(endMutex);
        (rx ? rxEnded : txEnded) = true;
        endCondition.notify_all();
    }
    // A start that waits for the login answer stops waiting for a thread
    // that will never deliver it.
    std::lock_guard<std::mutex> lock(loginMutex);
    loginCondition.notify_all();
}

bool WindowsClientDriver::waitThreadEnded(bool rx, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(endMutex);
    return endCondition.wait_for(lock, timeout, [this, rx] { return rx ? rxEnded : txEnded; });
}

void WindowsClientDriver::endThread(std::thread& thread, bool rx, std::chrono::milliseconds grace)
{
    if (!thread.joinable())
        return;
    if (!waitThreadEnded(rx, grace)) {
        // The driver leaves the thread's request pending: cancel until the
        // thread, which checks the stop flag before every request, has ended.
        stopRequested.store(true);
        while (!waitThreadEnded(rx, kCancelRound))
            device->cancel();
    }
    thread.join();
}

void WindowsClientDriver::shutdownLink()
{
    if (txThread.joinable()) {
        queueDriverMessage(makeHubLogoutMsg(), OwnConnectionId);
        endThread(txThread, false, shutdownTimeout);
    }
    if (rxThread.joinable()) {
        // Without a delivered logout no answer is coming: cancel at once.
        auto grace = logoutDelivered.load() ? shutdownTimeout : std::chrono::milliseconds(0);
        endThread(rxThread, true, grace);
    }
    device.reset();
}

void WindowsClientDriver::stop()
{
    unbindAllDevicesInUse();
    shutdownLink();
}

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
        // goes to the driver only for a device that a bind answer mapped.
        uint8_t local = type == MSG_BIND_ACK ? compressAddress(*serverAddress, item.connectionId)
                                             : findLocalAddress(*serverAddress, item.connectionId);
        if (local == 0) {
            if (type == MSG_BIND_ACK)
                failBind(*serverAddress, item.connectionId);
            else
                wxLogInfo("Message %d for device %u of connection %u dropped: the driver has no such device",
                          type, *serverAddress, item.connectionId);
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

void WindowsClientDriver::handleSetDriverDebugLevel(wxThreadEvent& event)
{
    SetDebugLevelPayload payload;
    if (!readEventPayload(event, payload))
        return;
    queueDriverMessage(makeSetDebugLevelMsg(static_cast<int8_t>(payload.level), payload.text), OwnConnectionId);
}

void WindowsClientDriver::handleDriverTextCommand(wxThreadEvent& event)
{
    wxString text = event.GetString();
    if (text == "SET ADDRESS_INSTANCEID")
        owner->configWriteBool(cfg::SetAddressInstanceId.path, true);
    wxCharBuffer converted = text.mb_str(wxConvLibc);
    queueDriverMessage(makeDriverCommandMsg(converted.data() ? converted.data() : ""), OwnConnectionId);
}
