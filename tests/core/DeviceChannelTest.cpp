// The driver channel against the stand-in driver run as a separate process:
// requests pend and complete with byte counts or the Windows codes that the
// driver link branches on, and each injected fault reaches the caller.

#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "platform/DeviceChannel.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {
// These codes pick the direction of a control call: kWrite passes a message as input with no
// output buffer, kRead passes no input and an output buffer to fill. Faults are also matched on
// them, so a fault added for kWrite leaves reads alone.
constexpr uint32_t kWrite = 0x2A0002;
constexpr uint32_t kRead = 0x2A0006;

class DeviceChannelTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so every test may use channel and
    // control without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(driver.running());
        uint32_t error = 0;
        channel = DeviceChannel::open(driver.devicePath, &error);
        ASSERT_TRUE(channel) << "open failed with " << error;
        ASSERT_TRUE(control.connected());
    }

    // ASSERT_ macros compile only in functions returning void, so a failed creation is recorded
    // with EXPECT_ and the result is returned either way.
    std::unique_ptr<DeviceRequest> request()
    {
        uint32_t error = 0;
        auto made = channel->createRequest(&error);
        EXPECT_TRUE(made);
        return made;
    }

    // Sends one whole message and waits for its completion.
    uint32_t send(uint8_t* message, uint32_t* bytes)
    {
        // Takes ownership of the message on every path. Being declared before the request, it is
        // freed after it, so the bytes stay valid until the write has completed or been refused.
        msg::Ptr owned(message);
        auto write = request();
        uint32_t issued = channel->control(*write, kWrite, message, static_cast<uint32_t>(msg::totalLength(message)),
                                           nullptr, 0, bytes);
        // Any code other than IoPending is already the final outcome, so there is no completion to
        // wait for.
        if (issued != winerr::IoPending)
            return issued;
        return channel->result(*write, bytes);
    }

    // Declaration order matters from here down: driver needs the path of dir, and control needs
    // controlPath from driver. Destruction runs in reverse, so the channel goes before the driver
    // process and the directory goes after it.
    ScopedDeviceFaults faults;
    testing_support::TempDir dir;
    device_test::StandInDriverProcess driver{dir.path()};
    device_test::VhciControl control{driver.controlPath};
    std::unique_ptr<DeviceChannel> channel;
};

TEST_F(DeviceChannelTest, LoginIsAnsweredWithVersionTwoOnAPendingRead)
{
    std::vector<uint8_t> buffer(4096);
    auto read = request();
    uint32_t bytes = 0;
    // No message has been emitted yet, so the read has to pend; the login sent next is what
    // completes it.
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    uint32_t sent = 0;
    ASSERT_EQ(send(msg::allocate(MSG_HUB_LOGIN, 0), &sent), winerr::Success);
    EXPECT_EQ(sent, 33u);
    ASSERT_EQ(channel->result(*read, &bytes), winerr::Success);
    // The header takes 33 bytes, as the empty login shows, so index 34 is the second payload byte
    // and at least 35 bytes must have arrived before it is checked.
    ASSERT_GE(bytes, 35u);
    EXPECT_EQ(buffer[0], MSG_HUB_LOGIN_ACK);
    EXPECT_EQ(buffer[34], 2);
}

// Reads waiting on one thread never hold up the writes of another, and a
// request can be looked at without waiting for it.
TEST_F(DeviceChannelTest, WritesCompleteWhileReadsPendOnAnotherThreadAndCanBeCheckedWithoutWaiting)
{
    std::vector<uint8_t> buffers[3] = {std::vector<uint8_t>(4096), std::vector<uint8_t>(4096),
                                       std::vector<uint8_t>(4096)};
    std::unique_ptr<DeviceRequest> reads[3];
    uint32_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
        reads[i] = request();
        ASSERT_EQ(channel->control(*reads[i], kRead, nullptr, 0, buffers[i].data(), 4096, &bytes), winerr::IoPending);
    }
    EXPECT_EQ(channel->tryResult(*reads[0], &bytes), winerr::IoIncomplete);
    // The thread waits on the last read and writes bytes through the captured reference, so this
    // thread leaves bytes alone until the join.
    std::thread reader([&] { channel->result(*reads[2], &bytes); });
    // All three reads must have reached the driver before anything is emitted, or the messages
    // could not be matched to them as expected below.
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return control.text("STATUS").find("pending-reads 3\n") != std::string::npos; }, 5s));
    for (int i = 0; i < 20; ++i) {
        uint32_t sent = 0;
        ASSERT_EQ(send(msg::allocate(MSG_SET_DEBUG_LEVEL, 33), &sent), winerr::Success) << i;
    }
    // The last number is the payload length. Lengths 3, 4 and 5 give totals of 36, 37 and 38 with
    // the 33-byte header, so each count shows which read got which message.
    ASSERT_TRUE(control.ok("EMIT 18 4 3"));
    ASSERT_TRUE(control.ok("EMIT 18 4 4"));
    ASSERT_TRUE(control.ok("EMIT 18 4 5"));
    reader.join();
    // The reading thread took in the first two completions for their owners.
    uint32_t first = 0, second = 0;
    EXPECT_EQ(channel->tryResult(*reads[0], &first), winerr::Success);
    EXPECT_EQ(channel->tryResult(*reads[1], &second), winerr::Success);
    EXPECT_EQ(first, 36u);
    EXPECT_EQ(second, 37u);
    EXPECT_EQ(bytes, 38u);
}

TEST_F(DeviceChannelTest, SmallBufferGetsTheSizeNeededAndTheMessageWaits)
{
    // Emitted before any read exists, so the driver has to hold it. The total is 33 + 9967 = 10000
    // bytes.
    ASSERT_TRUE(control.ok("EMIT 13 4 9967"));
    std::vector<uint8_t> buffer(10000);
    auto read = request();
    uint32_t bytes = 0;
    // The vector has room for 10000 bytes, but the call declares only 4096, and the declared size
    // is what counts.
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    EXPECT_EQ(channel->result(*read, &bytes), winerr::InvalidUserBuffer);
    EXPECT_EQ(bytes, 10000u);
    // The same request is issued again once its earlier completion has been collected, now with
    // the size that the failure reported.
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 10000, &bytes), winerr::IoPending);
    ASSERT_EQ(channel->result(*read, &bytes), winerr::Success);
    EXPECT_EQ(bytes, 10000u);
    EXPECT_EQ(buffer[0], MSG_CTRL);
    EXPECT_EQ(msg::payloadLength(buffer.data()), 9967u);
}

TEST_F(DeviceChannelTest, CancelAbortsThePendingReadAndTheDriverKeepsItsMessages)
{
    std::vector<uint8_t> buffer(4096);
    auto read = request();
    uint32_t bytes = 0;
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    // Cancel names no request; the aborted read must still be collected through result before it
    // is issued again.
    channel->cancel();
    EXPECT_EQ(channel->result(*read, &bytes), winerr::OperationAborted);
    // The cancel travels on the channel, the next message on the control
    // socket: emit it only once the driver has dropped the read.
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return control.text("STATUS").find("pending-reads 0\n") != std::string::npos; }, 5s));
    ASSERT_TRUE(control.ok("EMIT 18 4 3"));
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    ASSERT_EQ(channel->result(*read, &bytes), winerr::Success);
    EXPECT_EQ(bytes, 36u);
    EXPECT_EQ(buffer[0], MSG_BULK_INTERRUPT);
}

TEST_F(DeviceChannelTest, DriverGoingAwayCompletesWithDeviceNotConnected)
{
    std::vector<uint8_t> buffer(4096);
    auto read = request();
    uint32_t bytes = 0;
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    // Stopping the driver while the read is pending covers both cases: the waiting request
    // completes with the error, and a new one is refused at issue instead of pending.
    driver.stop();
    EXPECT_EQ(channel->result(*read, &bytes), winerr::DeviceNotConnected);
    EXPECT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::DeviceNotConnected);
}

TEST_F(DeviceChannelTest, DriverSideFailureOfAReadReachesTheCaller)
{
    // The failure is set up before the read and arrives with its completion, so issuing still
    // returns IoPending. Code 1450 comes back as NoSystemResources.
    ASSERT_TRUE(control.ok("FAIL read 1450"));
    std::vector<uint8_t> buffer(4096);
    auto read = request();
    uint32_t bytes = 0;
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    EXPECT_EQ(channel->result(*read, &bytes), winerr::NoSystemResources);
}

TEST_F(DeviceChannelTest, InjectedFaultsHitTheNamedCall)
{
    std::vector<uint8_t> buffer(4096);
    uint32_t bytes = 0;

    // An issue fault makes control return the code itself, so send hands it back without waiting.
    faults.add({DeviceCall::ControlIssue, kWrite, winerr::NoSystemResources});
    EXPECT_EQ(send(msg::allocate(MSG_HUB_LOGIN, 0), &bytes), winerr::NoSystemResources);
    EXPECT_EQ(control.text("JOURNAL").find("type=3"), std::string::npos) << "a refused request is not sent";

    // The fourth value is the byte count reported with the failing completion, which is why bytes
    // becomes 12345 with no message of that size.
    faults.add({DeviceCall::ControlCompletion, kRead, winerr::InvalidUserBuffer, 12345});
    auto read = request();
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    EXPECT_EQ(channel->result(*read, &bytes), winerr::InvalidUserBuffer);
    EXPECT_EQ(bytes, 12345u);

    // This login does reach the driver, and its answer is what the skipped read further down
    // receives.
    faults.add({DeviceCall::ControlIssue, kWrite, kCompleteAtOnce});
    auto write = request();
    msg::Ptr login(msg::allocate(MSG_HUB_LOGIN, 0));
    EXPECT_EQ(channel->control(*write, kWrite, login.get(), 33, nullptr, 0, &bytes), winerr::Success);
    EXPECT_EQ(bytes, 33u) << "a request that completes at once carries its real result";

    faults.add({DeviceCall::RequestCreate, 0, winerr::NoSystemResources});
    uint32_t error = 0;
    EXPECT_FALSE(channel->createRequest(&error));
    EXPECT_EQ(error, winerr::NoSystemResources);

    // With a skip of 1, the first read completion passes untouched and the second gets GenFailure.
    faults.add({DeviceCall::ControlCompletion, kRead, winerr::GenFailure, 0, /*skip=*/1});
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    ASSERT_EQ(channel->result(*read, &bytes), winerr::Success) << "the skipped request reads the login answer";
    EXPECT_EQ(buffer[0], MSG_HUB_LOGIN_ACK);
    ASSERT_EQ(channel->control(*read, kRead, nullptr, 0, buffer.data(), 4096, &bytes), winerr::IoPending);
    EXPECT_EQ(channel->result(*read, &bytes), winerr::GenFailure);
}

// Uses no fixture because each open here has to fail, so no driver is started. The three expected
// codes differ, so a value left in error by an earlier call cannot pass for the next one.
TEST(DeviceChannelOpenTest, OpenReportsWhyItFailed)
{
    ScopedDeviceFaults faults;
    testing_support::TempDir dir;
    uint32_t error = 0;
    EXPECT_FALSE(DeviceChannel::open(dir.file("absent.sock"), &error));
    EXPECT_EQ(error, winerr::FileNotFound);
    // The last component alone is 120 characters, so the path is too long however short the
    // temporary directory is.
    EXPECT_FALSE(DeviceChannel::open(dir.path() + "/" + std::string(120, 'x'), &error));
    EXPECT_EQ(error, winerr::FilenameTooLong);
    // The path is still absent, so AccessDenied instead of FileNotFound shows that the fault
    // decides the result.
    faults.add({DeviceCall::ChannelOpen, 0, winerr::AccessDenied});
    EXPECT_FALSE(DeviceChannel::open(dir.file("absent.sock"), &error));
    EXPECT_EQ(error, winerr::AccessDenied);
}

} // namespace
