/*
 * Scripts the hub's side of the protocol as a table of handlers that the constructor registers on
 * the SimServer, one for each request type it answers. Handlers that need the device list or the
 * settings take one mutex, and they return their answers as messages in the order the client is to
 * see them. Other methods push a notice through server.send instead. Both routes build payloads
 * with the same small writers, which fill zeroed buffers at fixed offsets. Settings may be changed
 * while the server runs, as each setter takes the same mutex.
 */
#include "SimHub.h"

#include <algorithm>
#include <cstring>

namespace simserver {

namespace {

// Message types of the server protocol that the hub speaks.
enum : uint8_t {
    kLogin = 0,
    kLoginAnswer = 1,
    kUnbindAnswer = 7,
    kClientReady = 9,
    kPing = 10,
    kPingAnswer = 11,
    kDeviceInfo = 16,
    kServerError = 24,
    kBind = 25,
    kUnbind = 35,
    kBindAnswer = 39,
    kServerConfig = 41,
    kTextNotice = 45,
    kDeviceCommand = 47,
    kPowerPort = 48,
    kPowerPortAnswer = 49,
    kGetAdmin = 54,
    kAdmin = 55,
    kRemoteExec = 56,
    kRemoteExecAnswer = 57,
    kListReverse = 64,
    kListReverseAnswer = 65,
    kUseDevice = 67,
    kListIgnored = 78,
    kListIgnoredAnswer = 79,
    kDevicePassword = 66,
};

// The client id of a device taken by another client.
constexpr std::array<uint8_t, 16> kOtherClientUuid{
    {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0}};
// The unbind status of a device another client took.
constexpr int32_t kTakenByOther = 2;

// Cuts the text to the field's width and to the end of the buffer, and writes no terminator. The
// callers start from zeroed buffers and give a width that leaves at least one byte before the next
// field, so a full field still ends in a zero: the vendor text at 4 with width 63 ends at 66, and
// byte 67 stays 0.
void putText(std::vector<uint8_t>& out, size_t offset, size_t width, const std::string& text)
{
    if (offset >= out.size())
        return;
    size_t n = std::min({text.size(), width, out.size() - offset});
    std::memcpy(out.data() + offset, text.data(), n);
}

template <size_t N>
void putBytes(std::vector<uint8_t>& out, size_t offset, const std::array<uint8_t, N>& bytes)
{
    for (size_t i = 0; i < N && offset + i < out.size(); ++i)
        out[offset + i] = bytes[i];
}

// Unlike the two writers above, it does not check the range: offset + 1 must lie inside the
// buffer.
void putLe16(std::vector<uint8_t>& out, size_t offset, uint16_t value)
{
    out[offset] = static_cast<uint8_t>(value);
    out[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A little-endian status word followed by zeros up to the wanted length, so -4 starts FC FF FF FF.
// The buffer first holds at least 4 bytes because putLe32 writes that many; a shorter length then
// cuts the word, and 2 leaves only its low half.
std::vector<uint8_t> status(int32_t value, size_t length = 4)
{
    std::vector<uint8_t> out(std::max<size_t>(length, 4), 0);
    putLe32(out.data(), static_cast<uint32_t>(value));
    out.resize(length);
    return out;
}

// Zero bytes for the prefix, the text, then one zero. An empty text still gives that last zero, so
// the payload is never empty.
std::vector<uint8_t> terminated(const std::string& text, size_t prefix = 0)
{
    std::vector<uint8_t> out(prefix, 0);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

} // namespace

std::vector<uint8_t> encodeAnnouncement(const SimDevice& d)
{
    // Built at full size whatever length is asked for, so that the fixed offsets below are inside
    // the buffer; the resize at the end cuts it to the device's length. At 290, for instance, the
    // client id is kept while boundIp6 and all after it are dropped.
    std::vector<uint8_t> p(kAnnounceFull, 0);
    putLe16(p, 0, d.idVendor);
    putLe16(p, 2, d.idProduct);
    putText(p, 4, 63, d.vendor);
    putText(p, 68, 63, d.product);
    putLe32(&p[132], d.address);
    p[136] = d.stateByte;
    putBytes(p, 137, d.boundUuid);
    putBytes(p, 153, d.boundIp);
    putText(p, 157, 63, d.nickname);
    p[221] = d.numConfigurations;
    p[222] = d.numInterfaces;
    p[223] = d.interfaceClass;
    p[224] = d.interfaceSubClass;
    p[225] = d.interfaceProtocol;
    putText(p, 226, 63, d.clientId);
    putBytes(p, 290, d.boundIp6);
    putText(p, 306, 127, d.serial);
    putText(p, 434, 63, d.boundHostname);
    p[498] = d.hideClient ? 1 : 0;
    p.resize(d.announcementLength);
    return p;
}

std::vector<uint8_t> encodeLoginAnswer(const HubIdentity& id)
{
    // Everything up to the rendezvous PIN and authorisation state.
    std::vector<uint8_t> p(723, 0);
    p[0] = id.protocolVersion;
    putText(p, 1, 127, id.name);
    putText(p, 129, 36, id.serial);
    putBytes(p, 168, id.uuid);
    p[184] = id.major;
    p[185] = id.minor;
    p[186] = id.revision;
    p[187] = id.remoteAdmin ? 1 : 0;
    putText(p, 188, 255, id.hostname);
    putText(p, 444, 255, id.interfaceName);
    return p;
}

SimHub::SimHub(SimServer& server, HubIdentity identity) : server(server), identity(std::move(identity))
{
    using std::placeholders::_1;
    // Pairs of message type and member function, bound to this object below. A type added here
    // must also go into the destructor's list, or its handler would keep a pointer to a destroyed
    // hub.
    const std::pair<uint8_t, std::vector<SimMessage> (SimHub::*)(const SimMessage&)> answers[] = {
        {kLogin, &SimHub::onLogin},
        {kClientReady, &SimHub::onClientReady},
        {kBind, &SimHub::onBind},
        {kUnbind, &SimHub::onUnbind},
        {kPowerPort, &SimHub::onPowerPort},
        {kGetAdmin, &SimHub::onGetAdmin},
        {kRemoteExec, &SimHub::onRemoteExec},
        {kListReverse, &SimHub::onListReverse},
        {kListIgnored, &SimHub::onListIgnored},
        {kDeviceCommand, &SimHub::onDeviceCommand},
        {kDevicePassword, &SimHub::onDevicePassword},
    };
    for (const auto& answer : answers)
        server.setHandler(answer.first, std::bind(answer.second, this, _1));
    server.setHandler(kPing, [](const SimMessage&) { return std::vector<SimMessage>{SimMessage(kPingAnswer)}; });
}

SimHub::~SimHub()
{
    for (uint8_t type : {kLogin, kClientReady, kBind, kUnbind, kPowerPort, kGetAdmin, kRemoteExec, kListReverse,
                         kListIgnored, kPing, kDeviceCommand, kDevicePassword})
        server.clearHandler(type);
}

void SimHub::addDevice(const SimDevice& device)
{
    std::lock_guard<std::mutex> guard(lock);
    devices.push_back(device);
}

// Changes every device with this address, although requests are served from the first match only.
// The value holds for all later requests until it is set again; 1 makes a bind succeed, and any
// other value is sent back as a refusal.
void SimHub::setBindStatus(uint32_t address, int32_t value)
{
    std::lock_guard<std::mutex> guard(lock);
    for (SimDevice& d : devices) {
        if (d.address == address)
            d.bindStatus = value;
    }
}

void SimHub::setAnnounceRefused(bool on)
{
    std::lock_guard<std::mutex> guard(lock);
    announceRefused = on;
}

size_t SimHub::bindRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    return binds;
}

size_t SimHub::unbindRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    return unbinds;
}

void SimHub::setReverseClientList(const std::string& list)
{
    std::lock_guard<std::mutex> guard(lock);
    reverseList = list;
}

void SimHub::setIgnoredList(const std::string& list)
{
    std::lock_guard<std::mutex> guard(lock);
    ignoredList = list;
}

void SimHub::setAdminBlock(const std::vector<uint8_t>& block)
{
    std::lock_guard<std::mutex> guard(lock);
    adminBlock = block;
}

void SimHub::setPowerResult(int32_t result)
{
    std::lock_guard<std::mutex> guard(lock);
    powerResult = result;
}

// Gives the first match or null. The caller must hold the lock for as long as it uses the pointer,
// since addDevice can move the vector's elements.
const SimDevice* SimHub::findDevice(uint32_t address) const
{
    for (const SimDevice& d : devices) {
        if (d.address == address)
            return &d;
    }
    return nullptr;
}

SimDevice* SimHub::findDevice(uint32_t address)
{
    // The cast only takes back the const added here, as this object is not const itself.
    return const_cast<SimDevice*>(static_cast<const SimHub*>(this)->findDevice(address));
}

// Needs no lock, because identity is const and set before the handlers are installed.
std::vector<SimMessage> SimHub::onLogin(const SimMessage&)
{
    return {SimMessage(kLoginAnswer, encodeLoginAnswer(identity))};
}

// One announcement per device in the order added, each with its present state, so a device still
// bound is announced as in use.
std::vector<SimMessage> SimHub::onClientReady(const SimMessage&)
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<SimMessage> out;
    for (const SimDevice& d : devices)
        out.emplace_back(kDeviceInfo, encodeAnnouncement(d));
    return out;
}

std::vector<SimMessage> SimHub::onBind(const SimMessage& request)
{
    std::lock_guard<std::mutex> guard(lock);
    // Password requests also come through here. onDevicePassword reports them itself, so this
    // check keeps them out of the count and has them observed once, not twice.
    if (request.type == kBind) {
        ++binds;
        observe(request);
    }
    SimDevice* d = findDevice(request.address);
    // An unknown device is refused with a plain failure.
    const int32_t value = d ? d->bindStatus : -4;
    // Only a successful answer has the configurable length; a refusal is the 4-byte status alone.
    const size_t length = d && value == 1 ? d->bindAnswerLength : 4;
    std::vector<SimMessage> out{SimMessage(kBindAnswer, status(value, length), request.address)};
    if (d && value != 1 && announceRefused)
        out.emplace_back(kDeviceInfo, encodeAnnouncement(*d));
    if (d && value == 1) {
        // As a server does, the device is announced again, now in use by
        // the connection that bound it.
        d->stateByte = kStatePresent | kStateInUse;
        // The hub's own uuid stands for the connected client; onUnbind compares against it to tell
        // this client's device from one held by another.
        d->boundUuid = identity.uuid;
        d->clientId = kBoundClientId;
        out.emplace_back(kDeviceInfo, encodeAnnouncement(*d));
    }
    return out;
}

std::vector<SimMessage> SimHub::onUnbind(const SimMessage& request)
{
    std::lock_guard<std::mutex> guard(lock);
    ++unbinds;
    SimDevice* d = findDevice(request.address);
    const int32_t value = d ? d->unbindStatus : -1;
    std::vector<SimMessage> out{SimMessage(kUnbindAnswer, status(value), request.address)};
    // Only a device in use and held by this client is freed and announced again. For one that is
    // free, held by another or given a negative status, the answer goes alone.
    if (d && value >= 0 && (d->stateByte & kStateInUse) == kStateInUse && d->boundUuid == identity.uuid) {
        d->stateByte = kStatePresent;
        d->boundUuid = {};
        d->clientId.clear();
        out.emplace_back(kDeviceInfo, encodeAnnouncement(*d));
    }
    return out;
}

void SimHub::setRequestObserver(std::function<void(const SimMessage&)> observer)
{
    std::lock_guard<std::mutex> guard(lock);
    requestObserver = std::move(observer);
}

// Callers hold the lock, which is not recursive, so an observer must not call a hub method that
// takes it, such as addDevice or bindRequests.
void SimHub::observe(const SimMessage& request)
{
    if (requestObserver)
        requestObserver(request);
}

// One result serves every port: the address is copied into the answer without a lookup.
std::vector<SimMessage> SimHub::onPowerPort(const SimMessage& request)
{
    std::lock_guard<std::mutex> guard(lock);
    observe(request);
    return {SimMessage(kPowerPortAnswer, status(powerResult), request.address)};
}

// Returns no messages, so only the observer learns of the command.
std::vector<SimMessage> SimHub::onDeviceCommand(const SimMessage& request)
{
    std::lock_guard<std::mutex> guard(lock);
    observe(request);
    return {};
}

std::vector<SimMessage> SimHub::onDevicePassword(const SimMessage& request)
{
    // Answered as a use request of the device, with the status set for it.
    std::vector<SimMessage> answer = onBind(request);
    // Locked only now, because onBind takes the same non-recursive mutex and has let go of it on
    // return.
    std::lock_guard<std::mutex> guard(lock);
    observe(request);
    return answer;
}

// Works on a copy: the hub's own record keeps its state and holder, so a later unbind request is
// still judged by the old ones. The lock is let go before the send.
bool SimHub::announceState(uint32_t address, uint8_t state, Holder holder)
{
    SimDevice device;
    {
        std::lock_guard<std::mutex> guard(lock);
        const SimDevice* known = findDevice(address);
        if (!known)
            return false;
        device = *known;
    }
    device.stateByte = state;
    device.boundUuid = holder == Holder::ThisClient ? identity.uuid
        : holder == Holder::OtherClient             ? kOtherClientUuid
                                                    : std::array<uint8_t, 16>{};
    return announce(device);
}

// Sends just the notice. The device's record is not changed and no announcement follows, so a
// caller who wants the new holder shown also calls announceState with OtherClient.
bool SimHub::kick(uint32_t address)
{
    return server.send(SimMessage(kUnbindAnswer, status(kTakenByOther), address));
}

std::vector<SimMessage> SimHub::onGetAdmin(const SimMessage&)
{
    std::lock_guard<std::mutex> guard(lock);
    return {SimMessage(kAdmin, adminBlock)};
}

void SimHub::setRemoteExecAnswer(RemoteExecAnswer answer)
{
    std::lock_guard<std::mutex> guard(lock);
    remoteExecAnswer = std::move(answer);
}

std::vector<SimMessage> SimHub::onRemoteExec(const SimMessage& request)
{
    // The function is copied under the lock and called without it, so it may call hub methods
    // itself, and a slow one does not keep the lock from others.
    RemoteExecAnswer answer;
    {
        std::lock_guard<std::mutex> guard(lock);
        answer = remoteExecAnswer;
    }
    if (answer)
        return {SimMessage(kRemoteExecAnswer, answer(request.payload))};
    // By default the answer echoes the request's bytes back in reverse order.
    return {SimMessage(kRemoteExecAnswer, std::vector<uint8_t>(request.payload.rbegin(), request.payload.rend()))};
}

std::vector<SimMessage> SimHub::onListReverse(const SimMessage&)
{
    std::lock_guard<std::mutex> guard(lock);
    return {SimMessage(kListReverseAnswer, terminated(reverseList))};
}

std::vector<SimMessage> SimHub::onListIgnored(const SimMessage&)
{
    std::lock_guard<std::mutex> guard(lock);
    return {SimMessage(kListIgnoredAnswer, terminated(ignoredList))};
}

// Sends the device as given; it need not be in the list, and the list is not changed.
bool SimHub::announce(const SimDevice& device)
{
    return server.send(SimMessage(kDeviceInfo, encodeAnnouncement(device)));
}

bool SimHub::sendServerError(const std::string& text)
{
    return server.send(SimMessage(kServerError, terminated(text)));
}

bool SimHub::sendTextNotice(const std::string& text)
{
    // Two 16-byte identifiers the client does not read, then the text.
    return server.send(SimMessage(kTextNotice, terminated(text, 32)));
}

bool SimHub::sendServerConfig(const std::string& name, const std::string& configText, size_t length)
{
    // The name fills 0 to 126 at most and the text 128 to 163; the rest stays zero. A length below
    // 192 cuts the payload, a larger one adds zeros.
    std::vector<uint8_t> p(192, 0);
    putText(p, 0, 127, name);
    putText(p, 128, 36, configText);
    p.resize(length);
    return server.send(SimMessage(kServerConfig, p));
}

bool SimHub::sendUseDevice(uint32_t address)
{
    return server.send(SimMessage(kUseDevice, {}, address));
}

// Passes its arguments on unchecked, so a caller can send types and payloads that the other
// methods would not make.
bool SimHub::sendRaw(uint8_t type, const std::vector<uint8_t>& payload, uint32_t address)
{
    return server.send(SimMessage(type, payload, address));
}

} // namespace simserver
