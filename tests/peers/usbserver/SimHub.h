#pragma once
// A scripted USB hub on top of SimServer: it logs a client in, answers its
// pings, announces its devices once the client says it is ready, answers use
// and stop-using requests with the status set per device (announcing the
// device again, in use by the client or free, after a successful one), answers the
// administration and list requests, and sends any server notice on demand.
// The layouts are the server protocol's, written here on their own. Stop
// the server before the hub goes: its answers run on the server's threads.
//
//   simserver::SimServer server;
//   simserver::SimHub hub(server);
//   hub.addDevice(device);           // announced after the client is ready
//   server.start();
//   ... client connects and logs in ...
//   hub.sendTextNotice("Maintenance at noon");

#include "SimServer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace simserver {

// Payload lengths at which a device announcement carries each later field.
inline constexpr size_t kAnnounceBase = 226;
inline constexpr size_t kAnnounceClientId = 290;
inline constexpr size_t kAnnounceIp6 = 306;
inline constexpr size_t kAnnounceSerial = 434;
inline constexpr size_t kAnnounceHostname = 498;
inline constexpr size_t kAnnounceFull = 499;
// The announcement's state byte: present, and in use by some client.
inline constexpr uint8_t kStatePresent = 1;
inline constexpr uint8_t kStateInUse = 2;
// The client name a bound device is announced with.
inline constexpr const char* kBoundClientId = "simclient";
// A successful bind answer carries the device data for the client's driver
// and room behind it for what the driver channel adds.
inline constexpr size_t kBindAnswerSize = 65686;

struct SimDevice {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    std::string vendor;
    std::string product;
    uint32_t address = 0;
    uint8_t stateByte = 1;
    std::array<uint8_t, 16> boundUuid{};
    std::array<uint8_t, 4> boundIp{};
    std::string nickname;
    uint8_t numConfigurations = 0;
    uint8_t numInterfaces = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::string clientId;
    std::array<uint8_t, 16> boundIp6{};
    std::string serial;
    std::string boundHostname;
    bool hideClient = false;
    // How much of the announcement is sent (kAnnounceBase .. kAnnounceFull).
    size_t announcementLength = kAnnounceFull;
    // Status word of the answers to a use and a stop-using request.
    int32_t bindStatus = 1;
    int32_t unbindStatus = 0;
    // Payload length of a bind answer (kBindAnswerSize unless a test wants a short one).
    size_t bindAnswerLength = kBindAnswerSize;
};

struct HubIdentity {
    std::string name = "SimHub";
    std::string serial = "SIM-0001";
    std::string hostname;
    std::string interfaceName = "sim0";
    std::array<uint8_t, 16> uuid{
        {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60}};
    uint8_t major = 3;
    uint8_t minor = 8;
    uint8_t revision = 1;
    uint8_t protocolVersion = 8;
    // Whether the server offers its administration.
    bool remoteAdmin = false;
};

std::vector<uint8_t> encodeAnnouncement(const SimDevice& device);
std::vector<uint8_t> encodeLoginAnswer(const HubIdentity& identity);

class SimHub {
public:
    // Installs the hub's answers on the server; the server must outlive the hub.
    explicit SimHub(SimServer& server, HubIdentity identity = HubIdentity());
    ~SimHub();
    SimHub(const SimHub&) = delete;
    SimHub& operator=(const SimHub&) = delete;

    void addDevice(const SimDevice& device);
    void setBindStatus(uint32_t address, int32_t status);
    // Whether a refused use request is followed by the device's announcement
    // (free, as before), as some servers send one after every answer.
    void setAnnounceRefused(bool on);
    // Use and stop-using requests received, over every session.
    size_t bindRequests();
    size_t unbindRequests();
    // Texts of the list answers and the bytes of the administration block.
    void setReverseClientList(const std::string& list);
    void setIgnoredList(const std::string& list);
    void setAdminBlock(const std::vector<uint8_t>& block);
    void setPowerResult(int32_t result);
    // Makes the answer to each remote-exec request from its bytes, on the
    // session's thread; with none set the answer is the request reversed.
    using RemoteExecAnswer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;
    void setRemoteExecAnswer(RemoteExecAnswer answer);
    // Told of every use request, port-power request, device command and
    // device password the client sends, on the session's thread.
    void setRequestObserver(std::function<void(const SimMessage&)> observer);

    // Who a re-announced device is bound to.
    enum class Holder { None, ThisClient, OtherClient };
    // Announces a device again with this state byte and holder; false for
    // an unknown address or nothing sent.
    bool announceState(uint32_t address, uint8_t state, Holder holder);
    // Another client took the device: an unbind notice with status 2.
    bool kick(uint32_t address);

    // Notices, to the current session; false when nothing could be sent.
    bool announce(const SimDevice& device);
    bool sendServerError(const std::string& text);
    bool sendTextNotice(const std::string& text);
    bool sendServerConfig(const std::string& name, const std::string& configText, size_t length = 192);
    bool sendUseDevice(uint32_t address);
    bool sendRaw(uint8_t type, const std::vector<uint8_t>& payload, uint32_t address = 0);

private:
    std::vector<SimMessage> onLogin(const SimMessage& request);
    std::vector<SimMessage> onClientReady(const SimMessage& request);
    std::vector<SimMessage> onBind(const SimMessage& request);
    std::vector<SimMessage> onUnbind(const SimMessage& request);
    std::vector<SimMessage> onPowerPort(const SimMessage& request);
    std::vector<SimMessage> onDeviceCommand(const SimMessage& request);
    std::vector<SimMessage> onDevicePassword(const SimMessage& request);
    void observe(const SimMessage& request);
    std::vector<SimMessage> onGetAdmin(const SimMessage& request);
    std::vector<SimMessage> onRemoteExec(const SimMessage& request);
    std::vector<SimMessage> onListReverse(const SimMessage& request);
    std::vector<SimMessage> onListIgnored(const SimMessage& request);
    const SimDevice* findDevice(uint32_t address) const;
    SimDevice* findDevice(uint32_t address);

    SimServer& server;
    const HubIdentity identity;
    std::mutex lock;
    std::vector<SimDevice> devices;
    std::string reverseList;
    std::string ignoredList;
    std::vector<uint8_t> adminBlock{0xA5, 0x5A};
    int32_t powerResult = 0;
    std::function<void(const SimMessage&)> requestObserver;
    RemoteExecAnswer remoteExecAnswer;
    bool announceRefused = false;
    size_t binds = 0;
    size_t unbinds = 0;
};

} // namespace simserver
