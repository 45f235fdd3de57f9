/*
 * Sends one mDNS browse query from each usable IPv4 interface address and turns the replies into
 * TLS or plain transports. start and refresh launch a pass on workerThread, which starts one
 * thread per address, joins them and then clears passRunning. An interface thread opens a socket,
 * sends its query, then alternates between reading replies and sleeping until its periods run out
 * or stopRequested is set. The pass threads must not take controlMutex, because it is held while
 * they are joined. The state of the search label is shared by the instances under labelMutex.
 */
#include "core/discovery/WindowsLiteLookupService.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ThreadEvents.h"
#include "core/discovery/MdnsMessage.h"
#include "core/transport/TCPTransport.h"
#include "foundation/Language.h"
#include "platform/InterfaceAddresses.h"
#include "platform/SocketErrors.h"

#include <wx/app.h>
#include <wx/log.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr const char* kMulticastGroup = "224.0.0.251";
constexpr uint16_t kMdnsPort = 5353;
constexpr const char* kDomainSuffix = ".local.";

// Port and address are stored in network byte order, as the socket calls expect them; the braces
// zero the remaining fields.
sockaddr_in mdnsDestination()
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(kMdnsPort);
    ::inet_pton(AF_INET, kMulticastGroup, &destination.sin_addr);
    return destination;
}

// Answer texts are 8-bit; servers send UTF-8, anything else is kept byte for byte.
wxString textFromAnswer(const char* text)
{
    // FromUTF8 gives an empty string for invalid UTF-8, so an empty result from non-empty text
    // means the conversion failed. A lone byte 0xE9, for example, then becomes the single
    // character U+00E9.
    wxString converted = wxString::FromUTF8(text);
    if (converted.empty() && text[0] != '\0')
        converted = wxString::From8BitData(text);
    return converted;
}

} // namespace

// Shared by the instances. The flag is atomic because resetFirstSearchDone writes it without
// taking labelMutex.
std::atomic<bool> WindowsLiteLookupService::firstSearchDone{false};
std::mutex WindowsLiteLookupService::labelMutex;

// TLS is chosen by a case-sensitive search of the service name: "Bonjour SSL" gives TLS
// transports, "Bonjour" plain ones. Renaming a service can therefore change its transport.
WindowsLiteLookupService::WindowsLiteLookupService(Application* application, const wxString& serviceName,
                                                   const wxString& serviceDescription, const wxString& type)
    : LookupService(application, serviceName, serviceDescription), serviceType(type),
      useTls(serviceName.Contains("SSL")), configuredDestination(mdnsDestination())
{
    // Answers are matched by query id alone, so the ids must not be guessable.
    std::random_device entropy;
    queryIdCounter = static_cast<uint16_t>(entropy());
    // Kept in 8 bits, as stored: 300 gives 44 periods, 256 none.
    listenPeriods = static_cast<uint8_t>(app->readInt(cfg::BonjourResolverTimeout));
    // Must come last: the pass threads read listenPeriods and queryIdCounter as soon as start has
    // launched them.
    if (app->configReadBool(cfg::AutoFind, app->startWithAutoFind))
        start();
}

WindowsLiteLookupService::~WindowsLiteLookupService()
{
    // The owner stops the service before destroying it; a pass still running
    // here would use a destroyed object, so it is ended quietly.
    std::lock_guard<std::mutex> lock(controlMutex);
    // The thread has to be joined while this class's own members still exist, since the pass uses
    // sleepMutex, sleepWake and roundDestination.
    endRunningPass();
}

void WindowsLiteLookupService::unbindEvents()
{
    LookupService::unbindEvents();
}

// Changes only the configured value; launchRound copies it into roundDestination, so the threads
// of a running pass can read their copy without a lock.
void WindowsLiteLookupService::setQueryDestination(const sockaddr_in& destination)
{
    std::lock_guard<std::mutex> lock(controlMutex);
    configuredDestination = destination;
}

void WindowsLiteLookupService::resetFirstSearchDone()
{
    firstSearchDone = false;
}

void WindowsLiteLookupService::start()
{
    std::lock_guard<std::mutex> lock(controlMutex);
    if (stopped != 1)
        return;
    launchRound();
    stopped = 0;
    wxLogMessage("%s", "Auto-find (" + name + ") on");
}

void WindowsLiteLookupService::stop()
{
    std::lock_guard<std::mutex> lock(controlMutex);
    if (stopped != 0)
        return;
    endRunningPass();
    wxLogMessage("%s", "Auto-find (" + name + ") stopped");
    stopped = 1;
}

void WindowsLiteLookupService::refresh()
{
    // The setting is read again on each call, so switching auto-find off ends the refreshes even
    // if stop was not called.
    if (!app->configReadBool(cfg::AutoFind, app->startWithAutoFind))
        return;
    std::lock_guard<std::mutex> lock(controlMutex);
    if (stopped != 0)
        return;
    // A pass still listening is let finish: cut short by a refresh period
    // shorter than the listening periods, no pass would ever read an answer.
    if (passRunning.load())
        return;
    // The last pass has finished but its thread is still joinable, and assigning a new std::thread
    // over a joinable one would terminate the process.
    endRunningPass();
    launchRound();
}

void WindowsLiteLookupService::endRunningPass()
{
    {
        // The flag is set under sleepMutex so that an interface thread cannot test it, find it
        // false and then miss the notification before it begins to wait.
        std::lock_guard<std::mutex> sleepLock(sleepMutex);
        stopRequested = true;
    }
    sleepWake.notify_all();
    if (workerThread.joinable())
        workerThread.join();
}

void WindowsLiteLookupService::launchRound()
{
    stopRequested = false;
    roundDestination = configuredDestination;
    // Set before the thread exists. Set afterwards, it could overwrite the false written by a pass
    // that ended quickly, and refresh would then return early on each later call.
    passRunning = true;
    workerThread = std::thread(&WindowsLiteLookupService::lookupThreadRoutine, this);
}

void WindowsLiteLookupService::lookupThreadRoutine()
{
    showSearchLabel();

    // "_zrusb._tcp" becomes "_zrusb._tcp.local.", the full name that is asked for.
    std::string queryName = std::string(serviceType.utf8_str()) + kDomainSuffix;
    InterfaceAddressSlot slots[MaxInterfaces];
    uint8_t count = getInterfaceAddresses(slots, MaxInterfaces);

    std::vector<std::thread> interfaceThreads;
    interfaceThreads.reserve(count);
    for (uint8_t i = 0; i < count; ++i)
        interfaceThreads.emplace_back(&WindowsLiteLookupService::interfaceLookupThreadRoutine, this, slots[i],
                                      queryName);
    for (std::thread& thread : interfaceThreads)
        thread.join();

    // Reached only after the interface threads are joined, so the label stays up for the whole
    // listening time. With no usable address the pass gets here at once.
    clearSearchLabel();
    passRunning = false;
}

// Both instances' first passes overlap. Testing the flag and posting happen
// under one lock, so a pass that shows the label always does so before the
// pass that clears it: the clearing text is the last one the tree receives.
void WindowsLiteLookupService::showSearchLabel()
{
    std::lock_guard<std::mutex> lock(labelMutex);
    if (!firstSearchDone && appObject())
        postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), translate("PLEASE_WAIT_SEARCHING_HUBS"));
}

void WindowsLiteLookupService::clearSearchLabel()
{
    std::lock_guard<std::mutex> lock(labelMutex);
    if (firstSearchDone)
        return;
    if (appObject())
        postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), wxString());
    firstSearchDone = true;
}

// Fills slots in adapter order and returns how many were written. Null slots, a maximum of 0 or a
// failed adapter listing all give 0, which makes the pass end without a query.
uint8_t WindowsLiteLookupService::getInterfaceAddresses(InterfaceAddressSlot* slots, uint8_t maximum)
{
    std::vector<platform::AdapterInfo> adapters;
    int error = 0;
    if (!slots || maximum == 0 || !platform::InterfaceAddresses::listAdapters(adapters, &error))
        return 0;
    in_addr loopback{};
    ::inet_pton(AF_INET, "127.0.0.1", &loopback);
    uint8_t count = 0;
    for (const platform::AdapterInfo& adapter : adapters) {
        if (adapter.teredoTunnel || !adapter.operationalUp)
            continue;
        for (const platform::AdapterAddress& entry : adapter.ipv4) {
            if (entry.address.sin_addr.s_addr == loopback.s_addr)
                continue;
            InterfaceAddressSlot& slot = slots[count];
            slot = InterfaceAddressSlot{};
            std::memcpy(&slot.address, &entry.address, sizeof(entry.address));
            // Leaving as soon as the array is full keeps slots[count] in range: with a maximum of
            // 8, the last index written is 7.
            if (++count == maximum)
                return count;
        }
    }
    return count;
}

bool WindowsLiteLookupService::openInterfaceSocket(platform::MulticastSocket& socket, const InterfaceAddressSlot& slot)
{
    if (!socket.open())
        return false;
    socket.setReuseAddress(true);
    // A time to live of 1 keeps the query on the local link, and multicast loopback lets a server
    // on this same computer hear it.
    socket.setMulticastTtl(1);
    socket.setMulticastLoop(true);
    in_addr group{};
    ::inet_pton(AF_INET, kMulticastGroup, &group);
    in_addr anyInterface{};
    anyInterface.s_addr = htonl(INADDR_ANY);
    if (!socket.joinGroup(group, anyInterface))
        return false;
    sockaddr_in local{};
    std::memcpy(&local, &slot.address, sizeof(local));
    // Port 0 lets the system pick a free port. Since the query then does not come from port 5353,
    // responders answer this socket directly.
    local.sin_port = 0;
    // Non-blocking mode is required: readWaitingAnswers reads until receiveFrom reports that
    // nothing is waiting.
    return socket.bind(local) && socket.setNonBlocking();
}

bool WindowsLiteLookupService::sendQuery(platform::MulticastSocket& socket, uint8_t* buffer, uint16_t queryId,
                                         const std::string& queryName, SocketFailure& failure)
{
    size_t length = MdnsMessage::buildQuery(buffer, MdnsMessage::kBufferSize, queryId, queryName);
    if (length == 0) {
        // No socket call has failed at this point, so the error is filled in by hand instead of
        // being taken from the socket.
        failure = {platform::wsa::InvalidArgument, std::strerror(EINVAL)};
        return false;
    }
    sockaddr_in own{};
    if (socket.localAddress(own) && socket.sendTo(buffer, length, roundDestination))
        return true;
    failure = {socket.lastError(), socket.lastErrorText()};
    return false;
}

void WindowsLiteLookupService::interfaceLookupThreadRoutine(InterfaceAddressSlot slot, std::string queryName)
{
    platform::MulticastSocket socket;
    if (!openInterfaceSocket(socket, slot)) {
        wxLogWarning("Error %d opening mdns socket, %s", socket.lastError(), socket.lastErrorText().c_str());
        return;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[MdnsMessage::kBufferSize]);
    // fetch_add gives each interface thread its own id, across passes too. The value wraps in 16
    // bits: after 65535 comes 0.
    uint16_t queryId = static_cast<uint16_t>(queryIdCounter.fetch_add(1) + 1);
    SocketFailure failure;
    if (!sendQuery(socket, buffer.get(), queryId, queryName, failure)) {
        wxLogWarning("Error %d sending mDNS query, %s", failure.code, failure.text.c_str());
        return;
    }
    MdnsAnswer answer;
    // Reads first, then sleeps: with 5 periods the socket is read after about 0, 1, 2, 3 and 4
    // seconds, and the thread ends after the fifth sleep. The buffer that held the query is reused
    // for the replies.
    for (unsigned period = 0; period < listenPeriods; ++period) {
        if (stopRequested)
            break;
        readWaitingAnswers(socket, buffer.get(), queryId, answer);
        sleepOnePeriod();
    }
}

void WindowsLiteLookupService::readWaitingAnswers(platform::MulticastSocket& socket, uint8_t* buffer, uint16_t queryId,
                                                  MdnsAnswer& answer)
{
    for (unsigned datagrams = 0; datagrams < MaxDatagramsPerPeriod; ++datagrams) {
        // Cleared for each datagram, so a host from one reply is never paired with a port from
        // another.
        answer.clear();
        sockaddr_in source{};
        long length = socket.receiveFrom(buffer, MdnsMessage::kBufferSize, source);
        if (length < 0)
            return;
        MdnsMessage::Evaluation result = MdnsMessage::evaluate(buffer, static_cast<size_t>(length), queryId, answer);
        if (answer.complete())
            handOver(answer);
        if (!result.accepted || result.records == 0)
            return;
    }
}

void WindowsLiteLookupService::sleepOnePeriod()
{
    // A stop or refresh ends the wait at once instead of after the second.
    std::unique_lock<std::mutex> lock(sleepMutex);
    // The predicate is tested before waiting and after each wake-up, so a stop that was already
    // requested returns at once and a spurious wake-up does not shorten the period.
    sleepWake.wait_for(lock, std::chrono::seconds(1), [this] { return stopRequested.load(); });
}

void WindowsLiteLookupService::handOver(const MdnsAnswer& answer)
{
    // Ownership of the transport moves on with the call. Duplicates are not filtered here: a
    // server that answers on two interfaces is handed over twice.
    auto transport = std::make_unique<TCPTransport>(-1, app, textFromAnswer(answer.host), answer.port, useTls);
    postLookupStateChange(std::move(transport), textFromAnswer(answer.txtName));
}
