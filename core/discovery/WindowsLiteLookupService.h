#pragma once
// Finds servers by multicast DNS without a system resolver: one browse query
// per usable IPv4 interface address (at most eight), answered directly to the
// querying socket (legacy unicast), and one transport per answer that gives
// both an address and a port. Two instances run: "Bonjour" for plain servers
// ("_zrusb._tcp") and "Bonjour SSL" for TLS servers ("_ssl_zrusb._tcp").
//
// Threads: a search pass runs on workerThread and starts one thread per
// interface address; all of them end by themselves after the listening
// periods. stop ends them early and joins them; refresh starts a new pass
// only once the last one has finished by itself.

#include "core/discovery/LookupService.h"
#include "core/discovery/MdnsAnswer.h"
#include "platform/MulticastSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

class WindowsLiteLookupService : public LookupService {
public:
    static constexpr uint8_t MaxInterfaces = 8;
    // A responder that keeps sending cannot hold an interface thread in one
    // period for longer than this many datagrams.
    static constexpr unsigned MaxDatagramsPerPeriod = 64;

    // One usable interface address. An answer is taken by its query id
    // alone, whatever its source: a server on the link may answer from an
    // address outside the interface's subnet (a link-local fallback), and a
    // source address proves nothing that the id and the random port do not.
    struct InterfaceAddressSlot {
        sockaddr_storage address{};
    };

    WindowsLiteLookupService(Application* app, const wxString& name, const wxString& description,
                             const wxString& serviceType);
    ~WindowsLiteLookupService() override;

    void start() override;
    void stop() override;
    void refresh() override;
    void unbindEvents() override;

    uint8_t getInterfaceAddresses(InterfaceAddressSlot* slots, uint8_t maximum);
    bool usesTls() const { return useTls; }
    uint8_t getListenPeriods() const { return listenPeriods; }
    // From a pass's launch until it has handed over its last answer and ended.
    bool passInProgress() const { return passRunning.load(); }

    // Where queries go: 224.0.0.251 port 5353 unless a test points them at a
    // responder of its own. Takes effect at the next pass.
    void setQueryDestination(const sockaddr_in& destination);
    // The tree label is shown only by the first pass of the process; tests
    // that check it start from a fresh process state.
    static void resetFirstSearchDone();

private:
    void launchRound();
    void endRunningPass();
    void lookupThreadRoutine();
    void showSearchLabel();
    void clearSearchLabel();
    void interfaceLookupThreadRoutine(InterfaceAddressSlot slot, std::string queryName);
    bool openInterfaceSocket(platform::MulticastSocket& socket, const InterfaceAddressSlot& slot);
    struct SocketFailure {
        int code = 0;
        std::string text;
    };
    bool sendQuery(platform::MulticastSocket& socket, uint8_t* buffer, uint16_t queryId, const std::string& queryName,
                   SocketFailure& failure);
    // Evaluates the datagrams waiting now, up to the first that is not an
    // answer to this query.
    void readWaitingAnswers(platform::MulticastSocket& socket, uint8_t* buffer, uint16_t queryId, MdnsAnswer& answer);
    void sleepOnePeriod();
    void handOver(const MdnsAnswer& answer);

    wxString serviceType;
    uint8_t listenPeriods = 0;
    std::atomic<uint16_t> queryIdCounter{0};
    // Set by launchRound, cleared by the pass thread as its last step.
    std::atomic<bool> passRunning{false};
    bool useTls = false;

    sockaddr_in configuredDestination{};
    sockaddr_in roundDestination{}; // fixed for a pass when it is launched

    std::mutex sleepMutex;
    std::condition_variable sleepWake;

    static std::atomic<bool> firstSearchDone;
    static std::mutex labelMutex;
};
