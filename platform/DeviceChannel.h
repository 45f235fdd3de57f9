#pragma once
// The stand-in for an opened driver interface with overlapped I/O: a device
// path is the Unix stream socket that the virtual host controller stand-in
// serves. A request carries an I/O control code, an input block and an
// output buffer; it pends and completes later with a byte count or a Windows
// error code, exactly as the caller's branches expect:
//   control() gives 997 (pending), or 0 when the request completed at once,
//   or the code of a request that could not be issued; result() waits for a
//   pending request and gives 0 or the completion's code (1784 with the size
//   needed when the output buffer is too small, 1450, 995 after cancel(),
//   1167 when the driver went away).
// Requests of several threads may pend at the same time on one channel.
//
// The channel is two connections to the device socket, joined into one by a
// token: requests with an output buffer (they wait for the driver) travel on
// the receive lane, all others on the send lane, so that a thread waiting
// for driver messages never handles the completions of another thread's
// writes. There is no reader thread: a thread in result() reads its lane's
// completions itself and hands the others' to them, so a completion reaches
// its caller with one wake-up.
//
// On the socket, each request is one frame (little-endian u32 fields):
//   kind (1 request, 2 cancel, 3 join), id, code, input length, output
//   capacity, then the input bytes (a join carries the token in id and code);
// each completion is one frame:
//   id, status, information (byte count), data length, then the data
//   (at most the output capacity).

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class DeviceChannel;
struct ChannelCore;
struct ChannelLane;
struct PendingState;

// The per-request completion object (the overlapped structure and its event).
// Destroying it while its request pends withdraws the request: the driver is
// told to drop it and its late completion never touches the output buffer.
class DeviceRequest {
public:
    ~DeviceRequest();
    DeviceRequest(const DeviceRequest&) = delete;
    DeviceRequest& operator=(const DeviceRequest&) = delete;

private:
    friend class DeviceChannel;
    DeviceRequest();
    std::shared_ptr<ChannelCore> core;
    std::shared_ptr<PendingState> state;
};

class DeviceChannel {
public:
    // Opens the device path; null with the Windows error in *error.
    static std::unique_ptr<DeviceChannel> open(const std::string& devicePath, uint32_t* error);
    ~DeviceChannel();
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;

    // A completion object for one request; null with the error in *error.
    std::unique_ptr<DeviceRequest> createRequest(uint32_t* error);

    // Issues a request. The output buffer must stay valid until the request
    // has completed (result() returned) or the request object is destroyed.
    uint32_t control(DeviceRequest& request, uint32_t code, const void* input, uint32_t inputLength, void* output,
                     uint32_t outputCapacity, uint32_t* bytes);
    // Waits for a pending request; *bytes is the completion's byte count.
    uint32_t result(DeviceRequest& request, uint32_t* bytes);
    // As result(), without waiting: 996 while the request still pends
    // (completions that have already arrived are taken in first).
    uint32_t tryResult(DeviceRequest& request, uint32_t* bytes);

    // Completes every pending request with 995 and asks the driver to drop
    // them; requests issued afterwards pend as usual.
    void cancel();

private:
    DeviceChannel() = default;
    uint32_t issue(DeviceRequest& request, uint32_t code, const void* input, uint32_t inputLength, void* output,
                   uint32_t outputCapacity);
    std::shared_ptr<ChannelCore> core;
};

} // namespace platform
