#pragma once
// A driver link over the stand-in driver, which the link's own start installs
// from the embedded package and starts as a separate process, and a server
// double behind the link's route that answers the stand-in's USB requests as
// the server's device would (layouts of standins/vhci/README.md).

#include "contract/ThreadEvents.h"
#include "core/wire/MessageTypes.h"
#include "core/driverlink/WindowsClientDriver.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPrograms.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/core/CoreTestApplication.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace driver_test {

constexpr uint32_t kWrite = WindowsClientDriver::IoctlSendMessage;
constexpr uint32_t kRead = WindowsClientDriver::IoctlReceiveMessage;

// The USB device behind the server: answers control and bulk requests.
class UsbDeviceModel {
public:
    // The answer to a request, or null for a request it does not answer.
    uint8_t* answer(const uint8_t* request) const
    {
        if (msg::type(request) == MSG_CTRL)
            return answerControl(request);
        if (msg::type(request) == MSG_BULK_INTERRUPT)
            return answerBulk(request);
        return nullptr;
    }

    static std::vector<uint8_t> stringDescriptor(const std::string& ascii)
    {
        std::vector<uint8_t> descriptor = {static_cast<uint8_t>(2 + 2 * ascii.size()), 3};
        for (char c : ascii) {
            descriptor.push_back(static_cast<uint8_t>(c));
            descriptor.push_back(0);
        }
        return descriptor;
    }

private:
    static uint8_t* reply(const uint8_t* request, uint8_t type, int32_t status, const std::vector<uint8_t>& data)
    {
        uint8_t* answer = msg::allocate(type, static_cast<uint32_t>(8 + data.size()));
        msg::copyEcho(answer, request);
        msg::writeLe32(answer + 33, static_cast<uint32_t>(status));
        msg::writeLe32(answer + 37, static_cast<uint32_t>(data.size()));
        if (!data.empty())
            std::memcpy(answer + 41, data.data(), data.size());
        return answer;
    }

    uint8_t* answerControl(const uint8_t* request) const
    {
        if (msg::payloadLength(request) < 12)
            return nullptr;
        uint8_t requestType = request[33];
        uint8_t code = request[34];
        uint16_t value = msg::readLe16(request + 35);
        uint16_t length = msg::readLe16(request + 39);
        if (requestType == 0x00 && code == 9)
            return reply(request, MSG_CTRL_ACK, 0, {});
        if (requestType != 0x80 || code != 6)
            return reply(request, MSG_CTRL_ACK, 1, {});
        std::vector<uint8_t> data = descriptor(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
        if (data.empty())
            return reply(request, MSG_CTRL_ACK, 1, {});
        if (data.size() > length)
            data.resize(length);
        return reply(request, MSG_CTRL_ACK, 0, data);
    }

    static std::vector<uint8_t> descriptor(uint8_t type, uint8_t index)
    {
        switch (type) {
        case 1:
            return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1};
        case 2:
            return {9, 2, 32, 0, 1,    1, 0,    0x80, 50, 9, 4, 0,    0, 2,    0xFF, 0,
                    0, 0, 7,  5, 0x81, 2, 0x00, 0x02, 0,  7, 5, 0x02, 2, 0x00, 0x02, 0};
        case 3:
            if (index == 0)
                return {4, 3, 0x09, 0x04};
            if (index <= 3)
                return stringDescriptor(index == 1 ? "Tamsel" : index == 2 ? "Test Widget" : "SN-0042");
            return {};
        default:
            return {};
        }
    }

    static uint8_t* answerBulk(const uint8_t* request)
    {
        if (msg::payloadLength(request) < 12)
            return nullptr;
        uint8_t endpoint = request[33];
        uint32_t length = msg::readLe32(request + 37);
        if (!(endpoint & 0x80)) {
            uint8_t* answer = reply(request, MSG_BULK_INTERRUPT_ACK, 0, {});
            msg::writeLe32(answer + 37, length);
            return answer;
        }
        std::vector<uint8_t> data(length);
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(i);
        return reply(request, MSG_BULK_INTERRUPT_ACK, 0, data);
    }
};

// The connections behind the link: records what the link forwards and lets
// the device model answer it.
class ServerDouble : public DriverServerRoute {
public:
    struct Sent {
        uint16_t connectionId;
        uint8_t type;
        uint32_t address;
        uint64_t length;
    };

    bool sendToServer(uint16_t connectionId, uint8_t* message, TypeRule rule) override
    {
        uint8_t* answer = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto server = servers.find(connectionId);
            if (server == servers.end())
                return false;
            if (rule)
                msg::setType(message, rule(msg::type(message), server->second));
            sent.push_back({connectionId, msg::type(message), msg::address(message), msg::totalLength(message)});
            if (answering)
                answer = device.answer(message);
        }
        msg::release(message);
        if (answer && link)
            link->queueDriverMessage(answer, connectionId);
        else
            msg::release(answer);
        return true;
    }

    std::vector<Sent> sentOfType(uint8_t type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Sent> found;
        for (const auto& s : sent)
            if (s.type == type)
                found.push_back(s);
        return found;
    }

    ClientDriver* link = nullptr;
    bool answering = true;
    std::mutex mutex;
    std::map<uint16_t, ServerVersion> servers{{1, {4, 0, 0}}, {2, {4, 0, 0}}};
    std::vector<Sent> sent;
    UsbDeviceModel device;
};

class WindowsClientDriverFixture : public ::testing::Test {
protected:
    WindowsClientDriverFixture() { application.useUsb3Driver = true; }

    ~WindowsClientDriverFixture() override
    {
        platform::clearDeviceFaults();
        link.reset();
        platform::stopStandInDriver(true);
        platform::stopStandInDriver(false);
    }

    // A new link (the previous one, if any, stopped and deleted first).
    WindowsClientDriver& newLink()
    {
        if (link && started)
            link->stop();
        link.reset();
        started = false;
        control.reset();
        link = std::make_unique<WindowsClientDriver>(&application, false);
        link->setServerRoute(&server);
        server.link = link.get();
        return *link;
    }

    bool startLink()
    {
        newLink();
        started = link->start();
        return started;
    }

    void stopLink()
    {
        if (link && started)
            link->stop();
        started = false;
    }

    // The running stand-in's control socket.
    device_test::VhciControl& driverControl()
    {
        if (!control) {
            platform::ChannelInterface record;
            platform::DeviceRegistry::readInterface(platform::driverFlavour(application.useUsb3Driver).channelGuid,
                                                    &record);
            control = std::make_unique<device_test::VhciControl>(record.controlPath);
        }
        return *control;
    }

    std::string driverStatus() { return driverControl().text("STATUS"); }
    std::string driverJournal() { return driverControl().text("JOURNAL"); }

    bool driverShows(const std::string& fragment, bool journal = false,
                     std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        return testing_support::pumpUntil(
            [&] { return (journal ? driverJournal() : driverStatus()).find(fragment) != std::string::npos; }, timeout);
    }

    // The reads the link's receive thread has pending while it waits for its
    // oldest one; 0 while it works.
    size_t linkPendingReads() const { return static_cast<size_t>(link->receiveWaitMark() & 0xFFFF); }

    // Waits until the link's receive thread waits for its oldest read and the
    // stand-in holds every read the thread has issued: no completion is on
    // its way and no read is being issued.
    bool readPending()
    {
        return testing_support::pumpUntil(
            [&] {
                uint64_t before = link->receiveWaitMark();
                std::string status = driverStatus();
                size_t reads = static_cast<size_t>(before & 0xFFFF);
                return reads > 0 && link->receiveWaitMark() == before &&
                    status.find("pending-reads " + std::to_string(reads) + "\n") != std::string::npos;
            },
            testing_support::kWaitLimit);
    }

    // A server's bind answer with status 1 and full speed device data.
    static uint8_t* bindAnswer(uint32_t serverAddress, uint32_t payloadLength = 65719 - 33)
    {
        uint8_t* message = msg::allocate(MSG_BIND_ACK, payloadLength, serverAddress);
        msg::writeLe32(message + 33, 1);
        if (payloadLength > 4)
            message[37] = 1;
        return message;
    }

    // The stand-in's status line of the device at a local address.
    std::string deviceLine(int local)
    {
        std::string status = driverStatus();
        auto at = status.find("device " + std::to_string(local) + " ");
        return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
    }

    // Binds a device and waits for the stand-in to finish enumerating it.
    bool bindReady(uint32_t serverAddress, uint16_t connectionId, int local)
    {
        link->queueDriverMessage(bindAnswer(serverAddress), connectionId);
        return testing_support::pumpUntil([&] { return deviceLine(local).find("state=ready") != std::string::npos; },
                                          testing_support::kWaitLimit);
    }

    std::string response() { return application.responses(); }

    void clearResponse() { application.clearResponses(); }

    testing_support::CoreTestApplication application;
    testing_support::LogCapture logs;
    platform::ScopedDeviceFaults faults;
    ServerDouble server;
    std::unique_ptr<WindowsClientDriver> link;
    bool started = false;
    std::unique_ptr<device_test::VhciControl> control;
};

} // namespace driver_test
