#include "platform/DeviceChannel.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
constexpr uint32_t kFrameRequest = 1;
constexpr uint32_t kFrameCancel = 2;
constexpr uint32_t kFrameJoin = 3;
constexpr size_t kRequestHeaderSize = 20;
constexpr size_t kCompletionHeaderSize = 16;
// Far above the largest message (0x900000 bytes): anything longer is a broken
// peer, not a message.
constexpr uint32_t kMaxFrameData = 64u * 1024u * 1024u;
// Room asked of the lane's inbox before each receive: several completions
// of full-size USB messages arrive with one call.
constexpr size_t kReceiveRoom = 256u * 1024u;
// A thread blocked receiving looks at its own request again this often, so
// that cancel() is seen without the driver's help.
constexpr long kReceiveWakeMs = 100;
// How long open waits for the driver to take a connection into the channel.
constexpr int kJoinRounds = 50;

enum LaneIndex { SendLane = 0, ReceiveLane = 1, LaneCount = 2 };

void putU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
        static_cast<uint32_t>(at[3]) << 24;
}

// One sendmsg for the header and the input, so that the driver wakes once
// per frame; partial sends go on from where they stopped.
bool sendAll(int fd, const uint8_t* header, size_t headerLength, const void* data, size_t dataLength)
{
    iovec parts[2] = {{const_cast<uint8_t*>(header), headerLength}, {const_cast<void*>(data), dataLength}};
    size_t count = dataLength > 0 ? 2 : 1;
    size_t first = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = count - first;
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        auto left = static_cast<size_t>(sent);
        while (first < count && left >= parts[first].iov_len)
            left -= parts[first++].iov_len;
        if (first < count) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

int connectTo(const std::string& devicePath, uint32_t* error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, devicePath.c_str(), devicePath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = windowsErrorFromErrno(errno);
        return -1;
    }
    timeval wake{0, kReceiveWakeMs * 1000};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake) != 0) {
        *error = windowsErrorFromErrno(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

struct PendingState {
    uint32_t id = 0;
    bool completed = true;
    uint32_t status = 0;
    uint32_t information = 0;
    void* output = nullptr;
    uint32_t capacity = 0;
    ChannelLane* lane = nullptr; // the lane of the last issue; null for an injected completion
};

// One connection of the channel. `mutex` guards everything but the socket
// writes (sendMutex) and the inbox, which only the thread that holds
// `reading` touches.
struct ChannelLane {
    int fd = -1;
    std::mutex mutex;
    std::mutex sendMutex;
    std::condition_variable changed; // a completion was handed over, or the reader's turn ended
    std::map<uint32_t, std::shared_ptr<PendingState>> pending;
    bool reading = false;
    bool dead = false;
    std::vector<uint8_t> inbox;
    size_t inboxUsed = 0;

    void completeLocked(PendingState& state, uint32_t status, uint32_t information)
    {
        state.completed = true;
        state.status = status;
        state.information = information;
        state.output = nullptr;
    }

    void completeAllLocked(uint32_t status)
    {
        for (auto& entry : pending)
            completeLocked(*entry.second, status, 0);
        pending.clear();
        changed.notify_all();
    }

    bool sendFrame(const uint8_t* header, size_t headerLength, const void* data, size_t dataLength)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        return fd >= 0 && sendAll(fd, header, headerLength, data, dataLength);
    }

    void sendCancel(uint32_t id)
    {
        uint8_t header[kRequestHeaderSize] = {};
        putU32(header, kFrameCancel);
        putU32(header + 4, id);
        sendFrame(header, sizeof header, nullptr, 0);
    }

    // Reader only, without the lock: one receive into the inbox. 1 data,
    // 0 nothing within the wake interval (at once with `flags`
    // MSG_DONTWAIT), -1 the driver went away.
    int receive(int flags = 0)
    {
        if (inbox.size() - inboxUsed < kReceiveRoom)
            inbox.resize(inboxUsed + kReceiveRoom);
        for (;;) {
            ssize_t got = ::recv(fd, inbox.data() + inboxUsed, inbox.size() - inboxUsed, flags);
            if (got > 0) {
                inboxUsed += static_cast<size_t>(got);
                return 1;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        }
    }

    // Reader, under the lock: hands every whole completion in the inbox to
    // its request. False when the driver sent a frame no driver would.
    bool deliverInbox()
    {
        size_t at = 0;
        while (inboxUsed - at >= kCompletionHeaderSize) {
            const uint8_t* header = inbox.data() + at;
            uint32_t length = getU32(header + 12);
            if (length > kMaxFrameData)
                return false;
            if (inboxUsed - at - kCompletionHeaderSize < length) {
                // Make room for the rest of a frame larger than the inbox.
                if (kCompletionHeaderSize + length > inbox.size() - at)
                    inbox.resize(at + kCompletionHeaderSize + length);
                break;
            }
            deliver(getU32(header), getU32(header + 4), getU32(header + 8), header + kCompletionHeaderSize, length);
            at += kCompletionHeaderSize + length;
        }
        if (at > 0) {
            std::memmove(inbox.data(), inbox.data() + at, inboxUsed - at);
            inboxUsed -= at;
        }
        return true;
    }

    void deliver(uint32_t id, uint32_t status, uint32_t information, const uint8_t* data, uint32_t length)
    {
        auto it = pending.find(id);
        if (it == pending.end())
            return; // cancelled or withdrawn: the driver's late answer is dropped
        PendingState& state = *it->second;
        size_t copied = std::min<size_t>(length, state.capacity);
        if (copied > 0 && state.output)
            std::memcpy(state.output, data, copied);
        pending.erase(it);
        completeLocked(state, status, information);
    }

    // One turn as the reader, the lock held on entry and on return.
    void readTurn(std::unique_lock<std::mutex>& lock, int flags)
    {
        reading = true;
        lock.unlock();
        int outcome = receive(flags);
        lock.lock();
        reading = false;
        if (outcome < 0 || (outcome > 0 && !deliverInbox())) {
            dead = true;
            completeAllLocked(winerr::DeviceNotConnected);
        }
        changed.notify_all();
    }

    // Waits, reading the socket itself when no other thread does, until the
    // request has completed.
    void waitFor(PendingState& state, std::unique_lock<std::mutex>& lock)
    {
        while (!state.completed) {
            if (reading)
                changed.wait(lock);
            else
                readTurn(lock, 0);
        }
    }
};

// The driver answers a join with an empty completion of id 0.
bool awaitJoined(ChannelLane& lane, uint32_t* error)
{
    *error = winerr::Success;
    for (int round = 0; round < kJoinRounds && lane.inboxUsed < kCompletionHeaderSize; ++round) {
        int outcome = lane.receive();
        if (outcome < 0)
            return false;
    }
    if (lane.inboxUsed < kCompletionHeaderSize) {
        *error = winerr::Timeout;
        return false;
    }
    const uint8_t* answer = lane.inbox.data();
    if (getU32(answer) != 0 || getU32(answer + 4) != winerr::Success || getU32(answer + 12) != 0)
        return false;
    std::memmove(lane.inbox.data(), answer + kCompletionHeaderSize, lane.inboxUsed - kCompletionHeaderSize);
    lane.inboxUsed -= kCompletionHeaderSize;
    return true;
}

struct ChannelCore {
    ChannelLane lanes[LaneCount];
    std::atomic<uint32_t> nextId{1};
};

DeviceRequest::DeviceRequest() : state(std::make_shared<PendingState>()) { }

DeviceRequest::~DeviceRequest()
{
    ChannelLane* lane = state->lane;
    if (!core || !lane)
        return;
    bool withdrawn = false;
    {
        std::lock_guard<std::mutex> lock(lane->mutex);
        auto it = lane->pending.find(state->id);
        if (it != lane->pending.end() && it->second == state) {
            lane->pending.erase(it);
            withdrawn = !lane->dead;
        }
    }
    if (withdrawn)
        lane->sendCancel(state->id);
}

std::unique_ptr<DeviceChannel> DeviceChannel::open(const std::string& devicePath, uint32_t* error)
{
    DeviceFault fault;
    if (takeDeviceFault(DeviceCall::ChannelOpen, 0, &fault)) {
        *error = fault.error;
        return nullptr;
    }
    if (devicePath.empty() || devicePath.size() >= sizeof(sockaddr_un{}.sun_path)) {
        *error = devicePath.empty() ? winerr::FileNotFound : winerr::FilenameTooLong;
        return nullptr;
    }
    std::unique_ptr<DeviceChannel> channel(new DeviceChannel);
    channel->core = std::make_shared<ChannelCore>();
    std::random_device random;
    // Never 0: the driver takes a zero token for a connection of its own.
    uint32_t token[2] = {random() | 1u, random()};
    for (int index = 0; index < LaneCount; ++index) {
        ChannelLane& lane = channel->core->lanes[index];
        lane.fd = connectTo(devicePath, error);
        if (lane.fd < 0)
            return nullptr; // the destructor closes the lanes already open
        uint8_t join[kRequestHeaderSize] = {};
        putU32(join, kFrameJoin);
        putU32(join + 4, token[0]);
        putU32(join + 8, token[1]);
        putU32(join + 16, static_cast<uint32_t>(index));
        if (!lane.sendFrame(join, sizeof join, nullptr, 0) || !awaitJoined(lane, error)) {
            if (*error == winerr::Success)
                *error = winerr::DeviceNotConnected;
            return nullptr;
        }
    }
    *error = winerr::Success;
    return channel;
}

DeviceChannel::~DeviceChannel()
{
    if (!core)
        return;
    for (ChannelLane& lane : core->lanes) {
        std::lock_guard<std::mutex> lock(lane.mutex);
        lane.dead = true;
        lane.completeAllLocked(winerr::OperationAborted);
        if (lane.fd >= 0)
            ::shutdown(lane.fd, SHUT_RDWR);
    }
    // A thread still receiving leaves at once after the shutdown; the socket
    // is closed only then, so that its number is never reused under it.
    for (ChannelLane& lane : core->lanes) {
        std::unique_lock<std::mutex> lock(lane.mutex);
        lane.changed.wait(lock, [&lane] { return !lane.reading; });
        std::lock_guard<std::mutex> sending(lane.sendMutex);
        if (lane.fd >= 0)
            ::close(lane.fd);
        lane.fd = -1;
    }
}

std::unique_ptr<DeviceRequest> DeviceChannel::createRequest(uint32_t* error)
{
    DeviceFault fault;
    if (takeDeviceFault(DeviceCall::RequestCreate, 0, &fault)) {
        *error = fault.error;
        return nullptr;
    }
    std::unique_ptr<DeviceRequest> request(new DeviceRequest);
    request->core = core;
    *error = winerr::Success;
    return request;
}

uint32_t DeviceChannel::issue(DeviceRequest& request, uint32_t code, const void* input, uint32_t inputLength,
                              void* output, uint32_t outputCapacity)
{
    if (inputLength > kMaxFrameData)
        return winerr::InvalidParameter;
    ChannelLane& lane = core->lanes[output ? ReceiveLane : SendLane];
    uint32_t id = core->nextId.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(lane.mutex);
        if (lane.dead)
            return winerr::DeviceNotConnected;
        PendingState& state = *request.state;
        state.id = id;
        state.completed = false;
        state.status = 0;
        state.information = 0;
        state.output = output;
        state.capacity = output ? outputCapacity : 0;
        state.lane = &lane;
        lane.pending[id] = request.state;
    }
    uint8_t header[kRequestHeaderSize];
    putU32(header, kFrameRequest);
    putU32(header + 4, id);
    putU32(header + 8, code);
    putU32(header + 12, inputLength);
    putU32(header + 16, output ? outputCapacity : 0);
    if (lane.sendFrame(header, sizeof header, input, inputLength))
        return winerr::IoPending;
    std::lock_guard<std::mutex> lock(lane.mutex);
    if (lane.pending.erase(id) > 0)
        lane.completeLocked(*request.state, winerr::DeviceNotConnected, 0);
    return winerr::DeviceNotConnected;
}

uint32_t DeviceChannel::control(DeviceRequest& request, uint32_t code, const void* input, uint32_t inputLength,
                                void* output, uint32_t outputCapacity, uint32_t* bytes)
{
    *bytes = 0;
    DeviceFault fault;
    bool atOnce = false;
    if (takeDeviceFault(DeviceCall::ControlIssue, code, &fault)) {
        if (fault.error != kCompleteAtOnce)
            return fault.error;
        atOnce = true;
    }
    if (takeDeviceFault(DeviceCall::ControlCompletion, code, &fault)) {
        PendingState& state = *request.state;
        state.id = 0;
        state.lane = nullptr;
        state.output = nullptr;
        state.completed = true;
        state.status = fault.error;
        state.information = fault.bytes;
        return winerr::IoPending;
    }
    uint32_t issued = issue(request, code, input, inputLength, output, outputCapacity);
    if (issued != winerr::IoPending || !atOnce)
        return issued;
    return result(request, bytes);
}

uint32_t DeviceChannel::result(DeviceRequest& request, uint32_t* bytes)
{
    PendingState& state = *request.state;
    if (!state.lane) {
        *bytes = state.information;
        return state.status;
    }
    ChannelLane& lane = *state.lane;
    std::unique_lock<std::mutex> lock(lane.mutex);
    lane.waitFor(state, lock);
    *bytes = state.information;
    return state.status;
}

uint32_t DeviceChannel::tryResult(DeviceRequest& request, uint32_t* bytes)
{
    PendingState& state = *request.state;
    if (state.lane) {
        ChannelLane& lane = *state.lane;
        std::unique_lock<std::mutex> lock(lane.mutex);
        // Another thread reading hands this completion over when it comes.
        if (!state.completed && !lane.reading)
            lane.readTurn(lock, MSG_DONTWAIT);
        if (!state.completed)
            return winerr::IoIncomplete;
    }
    *bytes = state.information;
    return state.status;
}

void DeviceChannel::cancel()
{
    for (ChannelLane& lane : core->lanes) {
        std::vector<uint32_t> ids;
        {
            std::lock_guard<std::mutex> lock(lane.mutex);
            for (const auto& entry : lane.pending)
                ids.push_back(entry.first);
            lane.completeAllLocked(winerr::OperationAborted);
        }
        for (uint32_t id : ids)
            lane.sendCancel(id);
    }
}

} // namespace platform
