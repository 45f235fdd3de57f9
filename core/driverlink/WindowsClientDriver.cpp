/*
 * Brings the Windows driver link up and down. A start compares the installed driver with the
 * embedded one, installs if needed, opens the device channel, then starts a receive and a transmit
 * thread and waits for the login answer. A shutdown sends the logout, ends the transmit thread
 * before the receive thread and closes the channel last, because both threads may still have
 * requests on it. The ended flags under endMutex tell the waiting side when a thread is done.
 */
#include "core/driverlink/WindowsClientDriver.h"

#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "foundation/Resources.h"
#include "payloads/SetDebugLevelPayload.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceInfoSet.h"
#include "contract/DriverInstallation.h"
#include "foundation/DriverVersion.h"

#include <wx/app.h>
#include <wx/log.h>

namespace winerr = platform::winerr;

namespace {
constexpr const char* kUsb3Guid = "{CD0BA15E-1596-4BC3-8327-E94EE9EA84F1}";
constexpr const char* kUsb2ProbeGuid = "{B95A5388-4167-4423-B021-FB7D8C2C8FDE}";
constexpr const char* kUsb2ChannelGuid = "{4BFC3844-3F9C-4953-BB49-42E6EF852027}";
constexpr std::chrono::milliseconds kResourceSleep{500};
constexpr std::chrono::milliseconds kCancelRound{100};
const char* const kLoadingLabel = "(Please wait, loading driver...)";
} // namespace

wxString WindowsClientDriver::errorText(uint32_t code)
{
    return wxString::FromUTF8(platform::windowsErrorText(code).c_str());
}

// With USB 3 one GUID serves both to probe the registered devices and to open the channel;
// otherwise the two steps use different ones.
WindowsClientDriver::Guids WindowsClientDriver::guidsFor(bool usb3)
{
    return usb3 ? Guids{kUsb3Guid, kUsb3Guid} : Guids{kUsb2ProbeGuid, kUsb2ChannelGuid};
}

WindowsClientDriver::WindowsClientDriver(Application* owner, bool runningAsService)
    : ClientDriver(owner, runningAsService)
{ }

WindowsClientDriver::~WindowsClientDriver()
{
    // A link that was started and never stopped still ends its threads here:
    // a running thread must not outlive the object it works on.
    if (rxThread.joinable() || txThread.joinable())
        shutdownLink();
}

// The steps run in order and the first failure skips the rest. The label is cleared on either
// outcome.
bool WindowsClientDriver::start()
{
    postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), kLoadingLabel);
    bool started = installIfNeeded() && openChannel() && logIn();
    postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), wxString());
    return started;
}

// Finds the newest driver listed for the first device. The scan's last error stays in notedError
// for the caller to judge; false is returned only when the device set cannot be opened or
// released.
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
            // The date decides and the version only breaks a tie: an entry with a later date wins
            // even if its version is lower.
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
    // Set only when a dated but older driver is found; a missing driver and one without a date are
    // both installed with false.
    bool upgrade = false;
    // NoMoreItems shows that the driver list was read to its end. Any other noted error is treated
    // as no driver at all.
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
    return owner->driverInstallation->installOrUpgradeDrivers(isRunningAsService(), upgrade);
}

// Each step runs only if the one before it succeeded, so error keeps the code of the first
// failure.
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
        // The size query is expected to fail with InsufficientBuffer. A plain success gives no
        // usable path, so it is turned into an error; otherwise the function would report success
        // without a channel.
        if (error == winerr::Success)
            error = winerr::GenFailure;
    } else if ((error = set->interfaceDetail(0, &path)) != winerr::Success) {
        wxLogMessage("SetupDiGetDeviceInterfaceDetail 2 failed");
    } else if (!(device = platform::DeviceChannel::open(path, &error))) {
        wxLogMessage("CreateFile failed");
    }
    // The set is released on failure too, but an earlier error takes precedence over the release
    // result.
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
    // No interface is present yet, so the enumerator gets one chance to bring it up before the
    // second and last attempt.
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
        // Cleared before the threads exist: a flag left from an earlier run would make
        // waitThreadEnded return at once.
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
        // The lock must be gone before shutdownLink is called, since an ending thread takes
        // loginMutex in markThreadEnded and the join would otherwise never return.
        std::unique_lock<std::mutex> lock(loginMutex);
        queueDriverMessage(makeHubLoginMsg(), OwnConnectionId);
        // The condition is tested before the first sleep, so an answer that is already in is not
        // missed. The wait also ends early when the receive thread has ended.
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
    // Sent only after the version check, so a driver that is about to be shut out does not get it.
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
        // endMutex must be released before loginMutex is taken below: logIn takes them in the
        // opposite order, and holding both here could deadlock.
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
    // False means that the timeout passed with the thread still running; a thread that has already
    // ended gives true without waiting.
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
        // One cancel may not be enough: the thread can pass its stop check just before the flag is
        // set and issue a request just after the cancel. Each round of 100 ms tries again.
        while (!waitThreadEnded(rx, kCancelRound))
            device->cancel();
    }
    thread.join();
}

// The transmit thread goes first because it has to carry the logout to the driver. Once both
// threads are joined, a further call only resets the channel.
void WindowsClientDriver::shutdownLink()
{
    if (txThread.joinable()) {
        queueDriverMessage(makeHubLogoutMsg(), OwnConnectionId);
        endThread(txThread, false, shutdownTimeout);
    }
    if (rxThread.joinable()) {
        // Without a delivered logout no answer is coming: cancel at once.
        auto grace = logoutDelivered.load() ? shutdownTimeout : std::chrono::milliseconds(0);
        // A grace of zero still checks the ended flag once before cancelling.
        endThread(rxThread, true, grace);
    }
    device.reset();
}

void WindowsClientDriver::stop()
{
    // Queued while the transmit thread still runs and ahead of the logout that shutdownLink adds.
    unbindAllDevicesInUse();
    shutdownLink();
}

void WindowsClientDriver::handleSetDriverDebugLevel(wxThreadEvent&, const SetDebugLevelPayload& level)
{
    // The message carries the level as a signed byte, so only -128 to 127 arrive unchanged.
    queueDriverMessage(makeSetDebugLevelMsg(static_cast<int8_t>(level.level), level.text), OwnConnectionId);
}

void WindowsClientDriver::handleDriverTextCommand(const wxString& text)
{
    // Only this exact text is remembered in the configuration, where logIn reads it to send the
    // command again after a later login.
    if (text == "SET ADDRESS_INSTANCEID")
        owner->configWriteBool(cfg::SetAddressInstanceId.path, true);
    // The buffer owns the converted bytes and must live until the message is built. A null result
    // is sent as an empty command.
    wxCharBuffer converted = text.mb_str(wxConvLibc);
    queueDriverMessage(makeDriverCommandMsg(converted.data() ? converted.data() : ""), OwnConnectionId);
}
