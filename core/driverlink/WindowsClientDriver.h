#pragma once
// The driver link over the platform's driver channel: decides whether the
// virtual host controller driver must be installed or upgraded, opens its
// channel interface, logs in, and runs a receive thread (driver to client)
// and a transmit thread (client to driver). Both threads belong to this
// object; shutdownLink ends them within bounded waits, cancelling requests
// the driver leaves pending.
//
// Every request costs the driver a round trip, so neither thread waits for
// one before issuing the next; and every request or completion that wakes a
// sleeping thread costs more, so neither thread makes one it can put off:
// - The receive thread keeps up to PendingReads reads pending, each with its
//   own request and buffer. The driver completes reads in the order they were
//   issued, so the thread takes completions in that order and the messages
//   arrive as the driver sent them. A read that is handled (or refused for
//   its buffer's size and resized) waits until only ReissueLevel reads are
//   left pending; then every waiting read is issued again, in the order they
//   completed, behind the others. The driver always has reads to complete
//   into, and gets one burst of requests per ReissueLevel messages.
// - The transmit thread keeps up to WritesInFlight writes in flight and
//   completes them oldest first, so the bookkeeping of bind answers and
//   unbinds follows the queue's order. With the queue empty and a bind
//   answer, an unbind or the logout in flight, the writes up to it are
//   completed before the thread waits for the queue, so the devices in use
//   are known as soon as it is drained.
//   Other writes need nothing at completion: the thread takes the
//   completions that have already arrived and waits for the queue at most
//   IdleCollectInterval before it looks again, so it is not woken for each
//   of them. A release of a connection's addresses and the logout wait until
//   every write issued before them has completed; the logout is the last
//   write, and the thread ends on its completion.
//   The one exception to the queue's order: a write that the driver refuses
//   for lack of resources when it completes is issued again only after the
//   writes in flight behind it have completed, so it reaches the driver
//   after them (the bookkeeping still follows the order the driver took
//   them in).

#include "core/driverlink/ClientDriver.h"
#include "core/wire/Message.h"
#include "core/wire/ServerMessages.h"

#include "platform/DeviceChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class WindowsClientDriver : public ClientDriver {
public:
    // I/O control codes of the channel.
    static constexpr uint32_t IoctlSendMessage = 0x2A0002;
    static constexpr uint32_t IoctlReceiveMessage = 0x2A0006;
    static constexpr uint8_t SupportedDriverVersion = 2;
    static constexpr uint32_t StartError = 2001;
    static constexpr uint32_t InitialReceiveBuffer = 4096;
    // The bind answer as the driver takes it: the server's, with the two
    // fields this link writes behind the device data (offsets from the
    // message's start).
    static constexpr uint32_t BindAckMinimumLength = msg::HeaderSize + server_messages::BindAckDriverPayloadSize;
    static constexpr uint32_t BindAckConnectionOffset = msg::HeaderSize + server_messages::BindAckConnectionIdOffset;
    static constexpr uint32_t BindAckServerAddressOffset =
        msg::HeaderSize + server_messages::BindAckServerAddressOffset;
    static_assert(BindAckMinimumLength == 65719 && BindAckConnectionOffset == 65713 &&
                      BindAckServerAddressOffset == 65715,
                  "the driver's bind answer layout");
    // Reads kept pending by the receive thread, writes kept in flight by the
    // transmit thread.
    static constexpr size_t PendingReads = 8;
    static constexpr size_t ReissueLevel = PendingReads / 2;
    static constexpr size_t WritesInFlight = 16;
    static constexpr std::chrono::milliseconds IdleCollectInterval{20};

    struct Guids {
        const char* probe;
        const char* channel;
    };
    static Guids guidsFor(bool usb3);

    // The platform hooks of the application's start-up: nothing to preload.
    static bool needsPreload() { return false; }
    static bool preload(Application*) { return true; }
    static wxString preloadError() { return wxString(); }

    WindowsClientDriver(Application* owner, bool runningAsService);
    ~WindowsClientDriver() override;

    bool start() override;
    void stop() override;
    void handleSetDriverDebugLevel(wxThreadEvent& event, const SetDebugLevelPayload& level) override;
    void handleDriverTextCommand(const wxString& command) override;

    uint32_t openHub();
    void shutdownLink();

    // How long start waits for the driver's login answer, and shutdownLink
    // for each thread to end before it cancels the driver's pending requests.
    void setLoginTimeout(std::chrono::milliseconds timeout) { loginTimeout = timeout; }
    void setShutdownTimeout(std::chrono::milliseconds timeout) { shutdownTimeout = timeout; }
    // How long the idle transmit thread leaves completions of plain writes
    // waiting; set before start.
    void setIdleCollectInterval(std::chrono::milliseconds interval) { collectInterval = interval; }

    // For tests. The writes in flight when the transmit thread last began to
    // wait for the queue (0 once it has none). The receive thread's wait:
    // the reads it has pending in the low 16 bits and the wait's sequence
    // number above them while it waits for its oldest read; 0 while it works.
    size_t writesInFlightCount() const { return txInFlight.load(); }
    uint64_t receiveWaitMark() const { return rxWaitMark.load(); }

private:
    struct FreeBuffer {
        void operator()(uint8_t* buffer) const { std::free(buffer); }
    };
    using RxBuffer = std::unique_ptr<uint8_t, FreeBuffer>;

    enum class DriverAction { Install, Repair, Upgrade, UpToDate };
    struct DriverProbe {
        uint32_t notedError = 0;
        uint64_t date = 0;
        uint64_t version = 0;
    };

    bool probeInstalledDriver(DriverProbe* probe);
    bool embeddedDriverVer(uint64_t* date, uint64_t* version);
    bool installIfNeeded();
    bool openChannel();
    bool logIn();
    void startThreads();

    // What a thread does after a completion or an issue: go on, or end.
    enum class Step { Go, End };

    // One read: the buffer the driver writes its message into and the
    // request that carries it. The request is declared after the buffer so
    // that it is destroyed first: a request destroyed while pending is
    // withdrawn from the channel, and only then may its buffer go.
    struct RxSlot {
        RxBuffer buffer;
        uint32_t size = 0;
        std::unique_ptr<platform::DeviceRequest> request;
        bool completedAtOnce = false;
        uint32_t bytesAtOnce = 0;
        // Enlarged for the message the driver has waiting for it.
        bool grownForNext = false;
    };
    // One write: its message stays with it until the write has completed;
    // the request goes first, as with a read.
    struct TxWrite {
        std::unique_ptr<TxItem> item;
        std::unique_ptr<platform::DeviceRequest> request;
        uint8_t type = 0;
        uint32_t serverAddress = 0;
        bool completedAtOnce = false;
    };
    using TxWrites = std::deque<TxWrite>;
    using RxSlots = std::deque<RxSlot>;

    // The receive path (WindowsClientDriverRx.cpp).
    void rxThreadRoutine();
    bool reissueReads(RxSlots& pending, RxSlots& handled);
    bool newRxSlot(RxSlot& slot);
    bool issueRead(RxSlot& slot);
    Step processRxOverlapped(RxSlot& slot);
    void handleReceived(const uint8_t* buffer, uint32_t bytes, uint32_t capacity);
    bool growRxBuffer(uint32_t needed, RxSlot& slot);
    bool shrinkRxBuffer(RxSlot& slot);
    bool shrinkToNormal(RxSlot& slot);

    // The transmit path (WindowsClientDriverTx.cpp).
    void txThreadRoutine();
    std::unique_ptr<TxItem> nextTxItem(TxWrites& inFlight, Step* step);
    static bool awaitsBookkeeping(const TxWrites& inFlight);
    Step sendItem(TxWrites& inFlight, std::unique_ptr<TxItem> item);
    Step issueWrite(TxWrites& inFlight, TxWrite write);
    Step processTxOverlapped(TxWrites& inFlight);
    Step collectCompletedWrites(TxWrites& inFlight);
    Step completeWrite(TxWrites& inFlight, TxWrite write, uint32_t result);
    Step completeAllWrites(TxWrites& inFlight);
    Step retryAfterWritesInFlight(TxWrites& inFlight, TxWrite write);
    bool prepareTxMessage(TxItem& item, uint32_t* serverAddress);
    void txBookkeeping(const TxItem& item, uint8_t type, uint32_t serverAddress);
    static bool bindInFlight(const TxWrites& inFlight, uint16_t connectionId, uint32_t serverAddress);

    void markThreadEnded(bool rx);
    bool waitThreadEnded(bool rx, std::chrono::milliseconds timeout);
    void endThread(std::thread& thread, bool rx, std::chrono::milliseconds grace);
    bool stopping() const { return stopRequested.load(); }
    static void resourceSleep();
    static wxString errorText(uint32_t code);

    std::unique_ptr<platform::DeviceChannel> device;
    std::thread rxThread;
    std::thread txThread;
    std::mutex endMutex;
    std::condition_variable endCondition;
    bool rxEnded = true;
    bool txEnded = true;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> logoutDelivered{false};
    std::chrono::milliseconds loginTimeout{10000};
    std::chrono::milliseconds shutdownTimeout{10000};
    std::chrono::milliseconds collectInterval{IdleCollectInterval};
    std::atomic<size_t> txInFlight{0};
    std::atomic<uint64_t> rxWaitMark{0};
};
