#pragma once
// The driver link over the platform's driver channel: decides whether the
// virtual host controller driver must be installed or upgraded, opens its
// channel interface, logs in, and runs a receive thread (driver to client)
// and a transmit thread (client to driver), each issuing one overlapped
// request at a time. Both threads belong to this object; shutdownLink ends
// them within bounded waits, cancelling requests the driver leaves pending.

#include "core/ClientDriver.h"

#include "platform/DeviceChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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
    static constexpr uint32_t BindAckConnectionOffset = 65713;
    static constexpr uint32_t BindAckServerAddressOffset = 65715;
    static constexpr uint32_t BindAckMinimumLength = 65719;

    struct Guids {
        const char* probe;
        const char* channel;
    };
    static Guids guidsFor(bool usb3);

    // The platform hooks of the application's start-up: nothing to preload.
    static bool needsPreload() { return false; }
    static bool preload(LocalApplication*) { return true; }
    static wxString preloadError() { return wxString(); }

    WindowsClientDriver(LocalApplication* owner, bool runningAsService);
    ~WindowsClientDriver() override;

    bool start() override;
    void stop() override;
    void handleSetDriverDebugLevel(wxThreadEvent& event) override;
    void handleDriverTextCommand(wxThreadEvent& event) override;

    uint32_t openHub();
    void shutdownLink();

    // How long start waits for the driver's login answer, and shutdownLink
    // for each thread to end before it cancels the driver's pending requests.
    void setLoginTimeout(std::chrono::milliseconds timeout) { loginTimeout = timeout; }
    void setShutdownTimeout(std::chrono::milliseconds timeout) { shutdownTimeout = timeout; }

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

    void rxThreadRoutine();
    bool processRxOverlapped(platform::DeviceRequest& request, uint32_t& bytes, uint32_t& bufferSize,
                             RxBuffer& buffer);
    bool handleReceived(const uint8_t* buffer, uint32_t bytes);
    bool growRxBuffer(uint32_t needed, uint32_t& bufferSize, RxBuffer& buffer);
    bool shrinkRxBuffer(uint32_t& bufferSize, RxBuffer& buffer);

    void txThreadRoutine();
    bool processTxOverlapped(platform::DeviceRequest& request, uint32_t& bytes, TxItem& item);
    bool prepareTxMessage(TxItem& item, uint32_t* serverAddress);
    void txBookkeeping(const TxItem& item, uint8_t type, uint32_t serverAddress);

    void markThreadEnded(bool rx);
    bool waitThreadEnded(bool rx, std::chrono::milliseconds timeout);
    void endThread(std::thread& thread, bool rx, std::chrono::milliseconds grace);
    bool stopping() const { return stopRequested.load(); }
    static void resourceSleep();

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
};
