/*
 * Plays the driver's end of a message link. Writes bring in the client's messages, which go by
 * type to a handler; handlers and control commands queue messages for the client, and deliver()
 * pairs that queue with parked reads. Only one channel is active at a time, and opening another
 * one resets the link. An accepted bind answer creates a device, whose enumeration then runs one
 * control request after another. Every transfer sent has an id in its request context, and the
 * table of open transfers matches the answer to it. Code that queues a message must see to it that
 * deliver() runs afterwards.
 */
#include "VirtualHostController.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace vhci {

namespace {
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorInvalidUserBuffer = 1784;
constexpr uint32_t kControlTimeoutMs = 5000;
constexpr int32_t kUsbStatusGone = 3;
// Journal and results are bounded queues: past the limit, the oldest entry goes.
constexpr size_t kJournalLimit = 4096;
constexpr size_t kResultLimit = 256;
constexpr uint8_t kTransferTypeBulk = 2;
constexpr uint32_t kContextKindEnumeration = 1;
constexpr uint32_t kContextKindBulk = 2;
// Eight characters without a terminating zero; they fill bytes 12 to 19 of the 20-byte request
// context exactly.
const char kContextTag[8] = {'v', 'h', 'c', 'i', '-', 'r', 'e', 'q'};

// Offsets of the transfer payloads (documented in README.md).
constexpr size_t kCtrlSetup = 33;
// These offsets count from the start of the message. Code that builds a payload on its own
// subtracts the 33 header bytes, so the timeout lands at payload byte 8.
constexpr size_t kCtrlTimeout = 41;
constexpr size_t kAckStatus = 33;
constexpr size_t kAckActual = 37;
constexpr size_t kAckData = 41;
constexpr size_t kBulkEndpoint = 33;
constexpr size_t kBulkType = 34;
constexpr size_t kBulkLength = 37;
constexpr size_t kBulkTimeout = 41;
constexpr size_t kBulkData = 45;

// Copies the word because the data may be unaligned, and swaps it on big-endian hosts so that the
// checksum is the same everywhere.
uint64_t loadLe64(const uint8_t* at)
{
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// Four FNV-1a 64 lanes over the little-endian 8-byte words (word i feeds
// lane i % 4), the tail bytes into lane 0, the lanes folded into 32 bits: a
// byte-wise hash would cost the driver's one thread more than the rest of a
// 16 KiB transfer's handling, and four lanes keep the multiplier busy.
uint32_t wordHash32(const uint8_t* data, size_t length)
{
    // For 45 bytes, the first loop takes 32, the second takes one word into lane 0, and the last 5
    // bytes go into lane 0 one by one.
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t lanes[4] = {14695981039346656037ull, 14695981039346656037ull, 14695981039346656037ull,
                         14695981039346656037ull};
    size_t at = 0;
    for (; at + 32 <= length; at += 32)
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = (lanes[lane] ^ loadLe64(data + at + 8 * lane)) * kPrime;
    // Fewer than 32 bytes are left, so at most three words follow and the lane index stays in
    // range.
    for (int lane = 0; at + 8 <= length; at += 8, ++lane)
        lanes[lane] = (lanes[lane] ^ loadLe64(data + at)) * kPrime;
    for (; at < length; ++at)
        lanes[0] = (lanes[0] ^ data[at]) * kPrime;
    // The different multipliers keep equal lanes from cancelling out: for empty data all four are
    // the same, and a plain XOR would give 0.
    uint64_t folded = lanes[0] ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7);
    return static_cast<uint32_t>(folded >> 32) ^ static_cast<uint32_t>(folded);
}

// Stops at the first zero byte or at the length. Quotes are replaced too, since the reports put
// this text between quotes.
std::string printable(const uint8_t* data, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length && data[i] != 0; ++i)
        text += (data[i] >= 0x20 && data[i] < 0x7F && data[i] != '"') ? static_cast<char>(data[i]) : '?';
    return text;
}

double seconds(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}
} // namespace

VirtualHostController::VirtualHostController(std::string name, uint8_t loginVersion)
    : name(std::move(name)), loginVersion(loginVersion)
{ }

void VirtualHostController::channelOpened(int client)
{
    // Opening the channel that is already active keeps its login, devices and transfers.
    if (activeClient != client)
        resetLink();
    activeClient = client;
}

void VirtualHostController::channelClosed(int client)
{
    // Reads parked by the closed channel are dropped without a completion, whether or not that
    // channel was the active one.
    for (auto it = reads.begin(); it != reads.end();)
        it = it->client == client ? reads.erase(it) : it + 1;
    if (client == activeClient) {
        resetLink();
        activeClient = -1;
    }
}

void VirtualHostController::resetLink()
{
    loggedIn = false;
    toClient.clear();
    // Devices go before the transfer table is cleared, because dropDevice enters their open bulk
    // transfers as failed; clearing first would lose them from the results. The key is passed by
    // value, so it outlives the erased entry.
    while (!devices.empty())
        dropDevice(devices.begin()->first);
    transfers.clear();
    stream = Stream{};
    statusChanged = true;
}

void VirtualHostController::writeRequest(int client, uint32_t id, Bytes message)
{
    // An injected failure comes before everything else: the message is neither handled nor
    // journaled.
    if (failWrites > 0) {
        --failWrites;
        complete(Completion{client, id, failWritesError, 0, {}});
        return;
    }
    uint32_t length = static_cast<uint32_t>(message.size());
    if (!wellFormed(message.data(), message.size())) {
        record(message, "malformed");
        complete(Completion{client, id, 87, 0, {}});
        return;
    }
    if (client == activeClient) {
        std::string note;
        handleMessage(message, &note);
        // Recorded after handling, because the handler supplies the note.
        record(message, note);
    } else {
        // The write still completes as a success with its full length, but the message has no
        // effect.
        record(message, "from an inactive channel");
    }
    // The write completes before the answers its handler queued are delivered. A bulk answer that
    // feeds a running stream differs, since topUpStream delivers within the handler.
    complete(Completion{client, id, 0, length, {}});
    deliver();
}

void VirtualHostController::readRequest(int client, uint32_t id, uint32_t capacity)
{
    // An injected read failure takes no message from the queue, so the next read still gets it.
    if (failReads > 0) {
        --failReads;
        complete(Completion{client, id, failReadsError, 0, {}});
        return;
    }
    // Reads of an inactive channel are parked as well; deliver() passes over them.
    reads.push_back(PendingRead{client, id, capacity});
    deliver();
}

void VirtualHostController::otherRequest(int client, uint32_t id, uint32_t)
{
    complete(Completion{client, id, kErrorInvalidFunction, 0, {}});
}

// Only parked reads can be cancelled, as writes complete within writeRequest. An id that is not
// found gets no completion from here.
void VirtualHostController::cancelRequest(int client, uint32_t id)
{
    for (auto it = reads.begin(); it != reads.end(); ++it) {
        if (it->client == client && it->id == id) {
            reads.erase(it);
            complete(Completion{client, id, kErrorOperationAborted, 0, {}});
            return;
        }
    }
}

// Only queues. Leaving delivery to the caller lets issueBulk queue a whole batch and deliver once.
void VirtualHostController::queueForClient(Bytes message)
{
    toClient.push_back(std::move(message));
}

// Gives the oldest message to the oldest read of the active channel, until either runs out.
void VirtualHostController::deliver()
{
    auto read = reads.begin();
    while (!toClient.empty() && read != reads.end()) {
        if (read->client != activeClient) {
            ++read;
            continue;
        }
        Bytes& message = toClient.front();
        uint32_t size = static_cast<uint32_t>(message.size());
        // Copied because the erase below ends the life of the entry.
        PendingRead taken = *read;
        read = reads.erase(read);
        // A read that is too small fails and reports the size needed, while the message stays at
        // the front. A 2081-byte message and a 1024-byte buffer give an error with size 2081, and
        // the next read gets its try.
        if (size > taken.capacity) {
            recordRead("read refused: message of " + std::to_string(size) + " bytes, buffer of " +
                       std::to_string(taken.capacity));
            complete(Completion{taken.client, taken.id, kErrorInvalidUserBuffer, size, {}});
            continue;
        }
        recordRead("read delivered: message of " + std::to_string(size) + " bytes, buffer of " +
                   std::to_string(taken.capacity));
        // The message is moved out and its queue entry removed before the completion goes out, so
        // the queue is consistent by then.
        Completion done{taken.client, taken.id, 0, size, std::move(message)};
        toClient.pop_front();
        complete(std::move(done));
    }
}

// Reads the type from byte 0 and its handlers read header fields unchecked, so the message must
// have passed wellFormed first.
void VirtualHostController::handleMessage(const Bytes& message, std::string* note)
{
    static const std::array<std::pair<uint8_t, Handler>, 9> table{{
        {kHubLogin, &VirtualHostController::handleLogin},
        {kHubLogout, &VirtualHostController::handleLogout},
        {kDeviceUnbind, &VirtualHostController::handleDeviceUnbind},
        {kBindAck, &VirtualHostController::handleBindAck},
        {kCtrlAck, &VirtualHostController::handleCtrlAck},
        {kBulkInterruptAck, &VirtualHostController::handleBulkAck},
        {kSetDebugLevel, &VirtualHostController::handleDebugLevel},
        {kDriverCommand, &VirtualHostController::handleDriverCommand},
        {kUnbind, nullptr},
    }};
    for (const auto& entry : table) {
        if (entry.first == message[0]) {
            // A null handler marks a type that is accepted without action or note, here kUnbind.
            if (entry.second)
                (this->*entry.second)(message, note);
            return;
        }
    }
    *note = "not handled";
}

void VirtualHostController::handleLogin(const Bytes&, std::string* note)
{
    // Leaves loggedIn as it was, so the client sees its login write succeed but gets no answer.
    if (!answerLogin) {
        *note = "login left unanswered";
        return;
    }
    loggedIn = true;
    Bytes answer = makeMessage(kHubLoginAck, 0, 2);
    // The version is the second of the two payload bytes, which start at 33; the first stays zero.
    answer[34] = loginVersion;
    queueForClient(std::move(answer));
    *note = "login answered with version " + std::to_string(loginVersion);
    statusChanged = true;
}

void VirtualHostController::handleLogout(const Bytes&, std::string* note)
{
    // Unlike resetLink, a logout leaves messages already queued for the client in place, ahead of
    // its own answer.
    while (!devices.empty())
        dropDevice(devices.begin()->first);
    stream = Stream{};
    loggedIn = false;
    queueForClient(makeMessage(kHubLogoutAck, 0, 0));
    *note = "logout answered";
    statusChanged = true;
}

void VirtualHostController::handleDeviceUnbind(const Bytes& message, std::string* note)
{
    uint8_t local = static_cast<uint8_t>(getU32(&message[kOffsetAddress]));
    // Looked up before dropDevice erases the entry. Only the low byte of the address field names
    // the device.
    bool known = devices.count(local) > 0;
    dropDevice(local);
    *note = known ? "device dropped" : "no such device";
}

// Does nothing for an unknown address. Otherwise open bulk transfers end as failed with the gone
// status, enumeration requests vanish without a result, and a stream to the device stops. An
// answer that arrives later finds no entry and is noted as an unknown context.
void VirtualHostController::dropDevice(uint8_t local)
{
    if (devices.erase(local) == 0)
        return;
    for (auto it = transfers.begin(); it != transfers.end();) {
        if (it->second.local != local) {
            ++it;
            continue;
        }
        if (it->second.kind == TransferKind::Bulk)
            finishBulk(it->first, it->second, kUsbStatusGone, nullptr, 0);
        it = transfers.erase(it);
    }
    if (stream.local == local)
        stream = Stream{};
    statusChanged = true;
}

void VirtualHostController::handleBindAck(const Bytes& message, std::string* note)
{
    // The minimum covers the last field read below: the server address takes 4 bytes from 65715,
    // which ends at 65719.
    if (message.size() < kBindMinimumLength) {
        *note = "bind answer too short";
        return;
    }
    uint8_t local = static_cast<uint8_t>(getU32(&message[kOffsetAddress]));
    int32_t status = static_cast<int32_t>(getU32(&message[kBindOffsetStatus]));
    uint16_t connection = getU16(&message[kBindOffsetConnection]);
    uint32_t serverAddress = getU32(&message[kBindOffsetServerAddress]);
    *note = "connection=" + std::to_string(connection) + " server-address=" + std::to_string(serverAddress);
    // Only status 1 at a nonzero address makes a device. The note already holds the connection
    // details, so a refusal is journaled with them.
    if (local == 0 || status != 1) {
        *note += " refused";
        return;
    }
    // A second bind at the same address replaces the device, and the old one's transfers must end
    // before the new one starts its own.
    dropDevice(local);
    auto device = std::make_unique<BoundDevice>(local, connection, serverAddress, message[kBindOffsetSpeed]);
    // The reference stays good after the move, since the map takes over the pointer and the object
    // itself does not move.
    BoundDevice& bound = *device;
    devices[local] = std::move(device);
    statusChanged = true;
    advanceEnumeration(bound);
}

// Sends the device's next control request. handleCtrlAck calls this again after each answer, until
// the device has no further request.
void VirtualHostController::advanceEnumeration(BoundDevice& device)
{
    ControlSetup setup;
    if (!device.nextRequest(&setup)) {
        statusChanged = true;
        return;
    }
    bool in = (setup.requestType & 0x80) != 0;
    // Twelve bytes hold the 8-byte setup and the 4-byte timeout. Data follows only for
    // host-to-device requests, as zeros; an IN request for 18 bytes still has a 12-byte payload.
    Bytes payload(12 + (in ? 0 : setup.length), 0);
    payload[0] = setup.requestType;
    payload[1] = setup.request;
    putU16(&payload[2], setup.value);
    putU16(&payload[4], setup.index);
    putU16(&payload[6], setup.length);
    putU32(&payload[kCtrlTimeout - kCtrlSetup], kControlTimeoutMs);
    Transfer transfer{TransferKind::Enumeration, device.localAddress(), 0, setup.length};
    sendTransfer(kCtrl, device.localAddress(), transfer, std::move(payload));
}

uint32_t VirtualHostController::sendTransfer(uint8_t type, uint8_t local, const Transfer& transfer, Bytes payload)
{
    uint32_t id = nextTransferId++;
    Bytes message = makeMessage(type, local, static_cast<uint32_t>(payload.size()));
    // The context holds the id at 0, the address at 4, the kind at 8 and the tag at 12.
    // takeTransfer compares the id, address and tag when the answer brings them back.
    putU32(&message[kOffsetContext], id);
    putU32(&message[kOffsetContext + 4], local);
    putU32(&message[kOffsetContext + 8],
           transfer.kind == TransferKind::Bulk ? kContextKindBulk : kContextKindEnumeration);
    std::memcpy(&message[kOffsetContext + 12], kContextTag, sizeof kContextTag);
    if (!payload.empty())
        std::memcpy(&message[kHeaderSize], payload.data(), payload.size());
    transfers[id] = transfer;
    queueForClient(std::move(message));
    return id;
}

// Finds the open transfer an answer belongs to and removes it, so a repeated answer is unknown. A
// wrong tag, id or address leaves the table as it was.
bool VirtualHostController::takeTransfer(const Bytes& message, Transfer* transfer, uint32_t* id)
{
    if (std::memcmp(&message[kOffsetContext + 12], kContextTag, sizeof kContextTag) != 0)
        return false;
    *id = getU32(&message[kOffsetContext]);
    auto it = transfers.find(*id);
    if (it == transfers.end() || getU32(&message[kOffsetContext + 4]) != it->second.local ||
        static_cast<uint8_t>(getU32(&message[kOffsetAddress])) != it->second.local)
        return false;
    *transfer = it->second;
    transfers.erase(it);
    return true;
}

void VirtualHostController::handleCtrlAck(const Bytes& message, std::string* note)
{
    Transfer transfer{};
    uint32_t id = 0;
    if (!takeTransfer(message, &transfer, &id) || transfer.kind != TransferKind::Enumeration) {
        *note = "unknown request context";
        return;
    }
    auto device = devices.find(transfer.local);
    if (device == devices.end()) {
        *note = "device gone";
        return;
    }
    // Stays -1 when the answer is too short to carry a status, and is then passed on like any
    // other status.
    int32_t status = -1;
    uint32_t actual = 0;
    if (message.size() >= kAckData) {
        status = static_cast<int32_t>(getU32(&message[kAckStatus]));
        // The claimed count is cut to the bytes present: in a 59-byte message 18 bytes follow
        // offset 41, so a claim of 64 becomes 18.
        actual = std::min<uint32_t>(getU32(&message[kAckActual]), static_cast<uint32_t>(message.size() - kAckData));
    }
    *note = "control answer " + std::to_string(id) + " status=" + std::to_string(status);
    device->second->answer(status, message.data() + std::min(message.size(), kAckData), actual);
    advanceEnumeration(*device->second);
}

void VirtualHostController::handleBulkAck(const Bytes& message, std::string* note)
{
    Transfer transfer{};
    uint32_t id = 0;
    if (!takeTransfer(message, &transfer, &id) || transfer.kind != TransferKind::Bulk) {
        *note = "unknown request context";
        return;
    }
    int32_t status = -1;
    uint32_t actual = 0;
    if (message.size() >= kAckData) {
        // An IN answer carries its bytes; an OUT answer only counts them.
        bool in = (transfer.endpoint & 0x80) != 0;
        status = static_cast<int32_t>(getU32(&message[kAckStatus]));
        // An OUT answer is cut to the length requested instead: 5000 claimed for a 4096-byte
        // transfer counts as 4096.
        actual = std::min<uint32_t>(getU32(&message[kAckActual]),
                                    in ? static_cast<uint32_t>(message.size() - kAckData) : transfer.length);
    }
    *note = "bulk answer " + std::to_string(id) + " status=" + std::to_string(status);
    // takeTransfer has already removed the entry, so topUpStream below sees the free slot and can
    // fill it.
    finishBulk(id, transfer, status, message.data() + std::min(message.size(), kAckData), actual);
    topUpStream();
}

// Books the outcome only; the caller removes the table entry. Bytes count only on success, and the
// checksum is 0 for OUT transfers and for dropped ones, which have no data.
void VirtualHostController::finishBulk(uint32_t id, const Transfer& transfer, int32_t status, const uint8_t* data,
                                       uint32_t actual)
{
    bool in = (transfer.endpoint & 0x80) != 0;
    if (status == 0) {
        ++stats.completed;
        (in ? stats.bytesIn : stats.bytesOut) += actual;
    } else {
        ++stats.failed;
    }
    stats.last = std::chrono::steady_clock::now();
    uint32_t checksum = in && data ? wordHash32(data, actual) : 0;
    results.push_back(BulkResult{id, status, actual, checksum});
    if (results.size() > kResultLimit)
        results.pop_front();
}

void VirtualHostController::handleDebugLevel(const Bytes& message, std::string* note)
{
    // 33 header bytes, 1 level byte and 32 bytes of text. The level is signed, so 0xFF reads as
    // -1.
    if (message.size() < 66) {
        *note = "short debug level";
        return;
    }
    debugLevel = static_cast<int8_t>(message[33]);
    debugText = printable(&message[34], 32);
    *note = "debug level " + std::to_string(debugLevel);
    statusChanged = true;
}

void VirtualHostController::handleDriverCommand(const Bytes& message, std::string* note)
{
    lastCommand = printable(message.data() + kHeaderSize, message.size() - kHeaderSize);
    *note = "command \"" + lastCommand + "\"";
    statusChanged = true;
}

bool VirtualHostController::issueBulk(uint8_t local, uint8_t endpoint, uint32_t length, uint32_t count,
                                      std::string* error)
{
    auto device = devices.find(local);
    if (device == devices.end() || !device->second->ready()) {
        *error = "no ready device at that address";
        return false;
    }
    // Queues every transfer at once, with no limit on how many are open, unlike a stream. A count
    // of 0 only checks the device.
    for (uint32_t i = 0; i < count; ++i)
        issueOneBulk(local, endpoint, length);
    deliver();
    return true;
}

void VirtualHostController::issueOneBulk(uint8_t local, uint8_t endpoint, uint32_t length)
{
    bool in = (endpoint & 0x80) != 0;
    Bytes payload(12 + (in ? 0 : length), 0);
    payload[kBulkEndpoint - kBulkEndpoint] = endpoint;
    payload[kBulkType - kBulkEndpoint] = kTransferTypeBulk;
    putU32(&payload[kBulkLength - kBulkEndpoint], length);
    putU32(&payload[kBulkTimeout - kBulkEndpoint], 0);
    // sendTransfer takes this same id, provided nothing else is sent in between.
    uint32_t id = nextTransferId;
    // OUT data is a pattern that depends on the id: with id 300 the bytes start at 44, the low
    // byte of 300, then go 45, 46 and so on.
    for (uint32_t i = 0; !in && i < length; ++i)
        payload[kBulkData - kBulkEndpoint + i] = static_cast<uint8_t>(id + i);
    // With no transfer open, the clock starts afresh, so the reported seconds begin with the
    // latest busy period, while the counters carry on from earlier ones.
    if (stats.issued == stats.completed + stats.failed)
        stats.first = std::chrono::steady_clock::now();
    ++stats.issued;
    sendTransfer(kBulkInterrupt, local, Transfer{TransferKind::Bulk, local, endpoint, length}, std::move(payload));
}

bool VirtualHostController::startStream(uint8_t local, uint8_t endpoint, uint32_t length, uint32_t outstanding,
                                        uint64_t total, std::string* error)
{
    auto device = devices.find(local);
    if (device == devices.end() || !device->second->ready()) {
        *error = "no ready device at that address";
        return false;
    }
    if (outstanding == 0) {
        *error = "outstanding must be at least 1";
        return false;
    }
    // Replaces a running stream. Its open transfers stay in the table and count towards the new
    // limit if the address is the same.
    stream = Stream{true, local, endpoint, length, outstanding, total};
    topUpStream();
    return true;
}

void VirtualHostController::topUpStream()
{
    if (!stream.active)
        return;
    uint64_t inFlight = 0;
    // Counts each open bulk transfer to the device, including those started by BULK, so these take
    // up stream slots too.
    for (const auto& entry : transfers)
        inFlight += entry.second.kind == TransferKind::Bulk && entry.second.local == stream.local;
    // With a limit of 4, 3 in flight and 10 remaining, one transfer goes out and 9 remain.
    while (stream.remaining > 0 && inFlight < stream.outstanding) {
        issueOneBulk(stream.local, stream.endpoint, stream.length);
        --stream.remaining;
        ++inFlight;
    }
    // The stream ends when its last transfer is issued, not when it finishes; later answers then
    // add nothing.
    if (stream.remaining == 0)
        stream.active = false;
    deliver();
}

std::string VirtualHostController::statsReport() const
{
    uint64_t outstanding = 0;
    for (const auto& entry : transfers)
        outstanding += entry.second.kind == TransferKind::Bulk;
    char line[256];
    std::snprintf(line, sizeof line,
                  "issued=%llu completed=%llu failed=%llu outstanding=%llu bytes-in=%llu bytes-out=%llu "
                  "seconds=%.6f\n",
                  static_cast<unsigned long long>(stats.issued), static_cast<unsigned long long>(stats.completed),
                  static_cast<unsigned long long>(stats.failed), static_cast<unsigned long long>(outstanding),
                  static_cast<unsigned long long>(stats.bytesIn), static_cast<unsigned long long>(stats.bytesOut),
                  stats.issued ? seconds(stats.last - stats.first) : 0.0);
    return line;
}

std::string VirtualHostController::resultsReport() const
{
    std::string text;
    for (const auto& result : results) {
        char line[96];
        std::snprintf(line, sizeof line, "result %u status=%d actual=%u checksum=%08x\n", result.id, result.status,
                      result.actual, result.checksum);
        text += line;
    }
    return text;
}

// Sends the message as given, outside the device and transfer tables. Its context is zero, so an
// answer that echoes it matches no transfer.
void VirtualHostController::emit(uint8_t type, uint32_t address, const Bytes& payload)
{
    Bytes message = makeMessage(type, address, static_cast<uint32_t>(payload.size()));
    if (!payload.empty())
        std::memcpy(&message[kHeaderSize], payload.data(), payload.size());
    queueForClient(std::move(message));
    deliver();
}

bool VirtualHostController::requestUnbind(uint8_t local)
{
    if (devices.count(local) == 0)
        return false;
    // Only asks the client; the device stays in the table until a kDeviceUnbind message or another
    // drop removes it.
    queueForClient(makeMessage(kUnbind, local, 0));
    deliver();
    return true;
}

// Sets the count rather than adding to it, so a new call replaces what was pending for that
// direction.
void VirtualHostController::failNext(bool forReads, uint32_t error, uint32_t count)
{
    if (forReads) {
        failReads = count;
        failReadsError = error;
    } else {
        failWrites = count;
        failWritesError = error;
    }
}

void VirtualHostController::record(const Bytes& message, const std::string& note)
{
    // Malformed messages are recorded too and may be shorter than a header, or empty; missing
    // fields are entered as 0.
    uint32_t address = message.size() >= kHeaderSize ? getU32(&message[kOffsetAddress]) : 0;
    uint8_t type = message.empty() ? 0 : message[0];
    journal.push_back(JournalEntry{++journalSequence, type, address, message.size(), note});
    if (journal.size() > kJournalLimit)
        journal.pop_front();
}

void VirtualHostController::recordRead(const std::string& note)
{
    // Shares the sequence numbers with the messages, so the journal shows reads and writes in one
    // order. The zero length marks the entry for journalReport.
    journal.push_back(JournalEntry{++journalSequence, 0, 0, 0, note});
    if (journal.size() > kJournalLimit)
        journal.pop_front();
}

std::string VirtualHostController::journalReport() const
{
    std::string text;
    for (const auto& entry : journal) {
        if (entry.length == 0) {
            text += "channel " + std::to_string(entry.sequence) + " " + entry.note + "\n";
            continue;
        }
        text += "message " + std::to_string(entry.sequence) + " type=" + std::to_string(entry.type) +
            " address=" + std::to_string(entry.address) + " length=" + std::to_string(entry.length);
        if (!entry.note.empty())
            text += " " + entry.note;
        text += "\n";
    }
    return text;
}

std::string VirtualHostController::statusReport() const
{
    std::string text = "name " + name + "\n";
    text += "login-version " + std::to_string(loginVersion) + "\n";
    text += std::string("logged-in ") + (loggedIn ? "yes" : "no") + "\n";
    text += "debug-level " + std::to_string(debugLevel) + " \"" + debugText + "\"\n";
    text += "last-command \"" + lastCommand + "\"\n";
    size_t pending = 0;
    // Counts the active channel's reads only, as others cannot receive a message.
    for (const auto& read : reads)
        pending += read.client == activeClient;
    text += "pending-reads " + std::to_string(pending) + "\n";
    for (const auto& entry : devices)
        text += entry.second->statusLine() + "\n";
    return text;
}

// Reading the flag clears it, so a change is reported once and only one caller should poll it.
bool VirtualHostController::takeStatusChange()
{
    bool changed = statusChanged;
    statusChanged = false;
    return changed;
}

} // namespace vhci
