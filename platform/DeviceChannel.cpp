#include "platform/DeviceChannel.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
constexpr uint32_t kFrameRequest = 1;
constexpr uint32_t kFrameCancel = 2;
constexpr size_t kRequestHeaderSize = 20;
constexpr size_t kCompletionHeaderSize = 16;
// Far above the largest message (0x900000 bytes): anything longer is a broken
// peer, not a message.
constexpr uint32_t kMaxFrameData = 64u * 1024u * 1024u;

void putU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

bool readFull(int fd, void* buffer, size_t length)
{
    auto* at = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        ssize_t got = ::recv(fd, at, length, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool writeFull(int fd, const void* buffer, size_t length)
{
    const auto* at = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        ssize_t sent = ::send(fd, at, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}
} // namespace

struct PendingState {
    uint32_t id = 0;
    bool completed = true;
    uint32_t status = 0;
    uint32_t information = 0;
    void* output = nullptr;
    uint32_t capacity = 0;
    std::condition_variable done;
};

struct ChannelCore {
    int fd = -1;
    std::mutex mutex; // pending, nextId, dead and every PendingState
    std::mutex sendMutex;
    std::map<uint32_t, std::shared_ptr<PendingState>> pending;
    uint32_t nextId = 1;
    bool dead = false;
    std::thread reader;

    void completeLocked(PendingState& state, uint32_t status, uint32_t information)
    {
        state.completed = true;
        state.status = status;
        state.information = information;
        state.output = nullptr;
        state.done.notify_all();
    }

    void completeAllLocked(uint32_t status)
    {
        for (auto& entry : pending)
            completeLocked(*entry.second, status, 0);
        pending.clear();
    }

    bool sendFrame(const uint8_t* header, size_t headerLength, const void* data, size_t dataLength)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (fd < 0)
            return false;
        return writeFull(fd, header, headerLength) &&
               (dataLength == 0 || writeFull(fd, data, dataLength));
    }

    void deliver(uint32_t id, uint32_t status, uint32_t information, const std::vector<uint8_t>& data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end())
            return; // cancelled or abandoned: the driver's late answer is dropped
        PendingState& state = *it->second;
        size_t copied = std::min<size_t>(data.size(), state.capacity);
        if (copied > 0 && state.output)
            std::memcpy(state.output, data.data(), copied);
        pending.erase(it);
        completeLocked(state, status, information);
    }

    void readLoop()
    {
        std::vector<uint8_t> data;
        uint8_t header[kCompletionHeaderSize];
        while (readFull(fd, header, sizeof header)) {
            uint32_t length = getU32(header + 12);
            if (length > kMaxFrameData)
                break;
            data.resize(length);
            if (length > 0 && !readFull(fd, data.data(), length))
                break;
            deliver(getU32(header), getU32(header + 4), getU32(header + 8), data);
        }
        std::lock_guard<std::mutex> lock(mutex);
        dead = true;
        completeAllLocked(winerr::DeviceNotConnected);
    }
};

DeviceRequest::DeviceRequest() : state(std::make_shared<PendingState>()) {}

DeviceRequest::~DeviceRequest()
{
    if (!core)
        return;
    std::lock_guard<std::mutex> lock(core->mutex);
    auto it = core->pending.find(state->id);
    if (it != core->pending.end() && it->second == state)
        core->pending.erase(it);
}

std::unique_ptr<DeviceChannel> DeviceChannel::open(const std::string& devicePath, uint32_t* error)
{
    DeviceFault fault;
    if (takeDeviceFault(DeviceCall::ChannelOpen, 0, &fault)) {
        *error = fault.error;
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (devicePath.empty() || devicePath.size() >= sizeof address.sun_path) {
        *error = devicePath.empty() ? winerr::FileNotFound : winerr::FilenameTooLong;
        return nullptr;
    }
    std::memcpy(address.sun_path, devicePath.c_str(), devicePath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = windowsErrorFromErrno(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = windowsErrorFromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<DeviceChannel> channel(new DeviceChannel);
    channel->core = std::make_shared<ChannelCore>();
    channel->core->fd = fd;
    ChannelCore* core = channel->core.get();
    channel->core->reader = std::thread([core] { core->readLoop(); });
    *error = winerr::Success;
    return channel;
}

DeviceChannel::~DeviceChannel()
{
    if (!core)
        return;
    ::shutdown(core->fd, SHUT_RDWR);
    if (core->reader.joinable())
        core->reader.join();
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->dead = true;
        core->completeAllLocked(winerr::OperationAborted);
    }
    std::lock_guard<std::mutex> lock(core->sendMutex);
    ::close(core->fd);
    core->fd = -1;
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

uint32_t DeviceChannel::issue(DeviceRequest& request, uint32_t code, const void* input,
                              uint32_t inputLength, void* output, uint32_t outputCapacity)
{
    if (inputLength > kMaxFrameData)
        return winerr::InvalidParameter;
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->dead)
            return winerr::DeviceNotConnected;
        id = core->nextId++;
        PendingState& state = *request.state;
        state.id = id;
        state.completed = false;
        state.status = 0;
        state.information = 0;
        state.output = output;
        state.capacity = output ? outputCapacity : 0;
        core->pending[id] = request.state;
    }
    uint8_t header[kRequestHeaderSize];
    putU32(header, kFrameRequest);
    putU32(header + 4, id);
    putU32(header + 8, code);
    putU32(header + 12, inputLength);
    putU32(header + 16, output ? outputCapacity : 0);
    if (core->sendFrame(header, sizeof header, input, inputLength))
        return winerr::IoPending;
    std::lock_guard<std::mutex> lock(core->mutex);
    core->pending.erase(id);
    core->completeLocked(*request.state, winerr::DeviceNotConnected, 0);
    return winerr::DeviceNotConnected;
}

uint32_t DeviceChannel::control(DeviceRequest& request, uint32_t code, const void* input,
                                uint32_t inputLength, void* output, uint32_t outputCapacity,
                                uint32_t* bytes)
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
        std::lock_guard<std::mutex> lock(core->mutex);
        request.state->id = 0;
        core->completeLocked(*request.state, fault.error, fault.bytes);
        return winerr::IoPending;
    }
    uint32_t issued = issue(request, code, input, inputLength, output, outputCapacity);
    if (issued != winerr::IoPending || !atOnce)
        return issued;
    return result(request, bytes);
}

uint32_t DeviceChannel::result(DeviceRequest& request, uint32_t* bytes)
{
    std::unique_lock<std::mutex> lock(core->mutex);
    PendingState& state = *request.state;
    state.done.wait(lock, [&state] { return state.completed; });
    *bytes = state.information;
    return state.status;
}

void DeviceChannel::cancel()
{
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        for (const auto& entry : core->pending)
            ids.push_back(entry.first);
        core->completeAllLocked(winerr::OperationAborted);
    }
    for (uint32_t id : ids) {
        uint8_t header[kRequestHeaderSize] = {};
        putU32(header, kFrameCancel);
        putU32(header + 4, id);
        core->sendFrame(header, sizeof header, nullptr, 0);
    }
}

} // namespace platform
