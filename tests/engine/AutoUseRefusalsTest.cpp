// Automatic use of many devices and of refused ones, against simulated hubs
// over TCP and the stand-in driver: two servers may fill the whole table of
// local addresses, the devices beyond it are refused once each (told in the
// log, nothing written to the configuration) and asked for again only when
// an address is freed (one the person asks for while automatic use is off
// is refused with a box); a server that refuses, and announces the device free
// again after each refusal, is asked again at the retry delay's pace
// (an error) or not at all (any other refusal).

#include "tests/engine/HubSessionSupport.h"

#include "payloads/MessageBoxEvent.h"

#include <algorithm>

namespace {

using namespace hub_session;

constexpr const char* kNoAddressLine = "no local address is left on this computer";

class AutoUseRefusalsTest : public ::testing::Test {
protected:
    KeyRecordingEngine& engine() { return session.engine; }

    uint64_t binds(size_t server) { return session.hub(server).process.stats()["binds"]; }

    // Whatever the engine was to send on what it has handled so far has
    // reached every hub, three times over: a loop of refusals and releases
    // would have sent more use requests meanwhile.
    bool quietRounds()
    {
        for (int round = 0; round < 3; ++round)
            for (size_t server = 0; server < session.servers.size(); ++server)
                if (!session.sentToHub(server) || !ts::pumpPosted())
                    return false;
        return true;
    }

    size_t results(bool bound)
    {
        return static_cast<size_t>(std::count_if(session.seen.bindAcks.begin(), session.seen.bindAcks.end(),
                                                 [&](const BindAckEvent& b) { return (b.resultCode == 0) == bound; }));
    }

    size_t standInDevices()
    {
        const std::string status = session.standIn.status();
        size_t n = 0;
        for (size_t at = status.find("\ndevice "); at != std::string::npos; at = status.find("\ndevice ", at + 1))
            ++n;
        return n;
    }

    HubSession session;
};

TEST_F(AutoUseRefusalsTest, TwoServersFillTheTableAndTheRestWaitForAFreedAddress)
{
    engine().configWriteString("/AutoShare/All", "1");
    session.useHold.holding = false;
    ts::LogCapture logs;
    ASSERT_TRUE(session.start({{"SIM-MANY-A", "ManyA", 150}, {"SIM-MANY-B", "ManyB", 150}}));
    ASSERT_TRUE(ts::pumpUntil([&] { return session.seen.bindAcks.size() >= 300; }, ts::kWaitLimit))
        << session.seen.bindAcks.size();
    EXPECT_EQ(results(true), 251u);
    EXPECT_EQ(results(false), 49u);
    for (const BindAckEvent& b : session.seen.bindAcks) {
        if (b.resultCode != 0) {
            EXPECT_EQ(b.localRefusal, BindAckEvent::LocalRefusal::NoLocalAddress);
        }
    }
    ASSERT_TRUE(ts::pumpUntil([&] { return standInDevices() == 251; }, ts::kWaitLimit)) << standInDevices();
    EXPECT_EQ(logs.count(kNoAddressLine), 49u);
    EXPECT_EQ(binds(0) + binds(1), 300u);
    engine().forgetKeys();
    const std::string config = engine().configText();

    // The refused devices were released on their servers, which announced
    // them free: no more use requests, log lines or configuration entries.
    ASSERT_TRUE(quietRounds());
    EXPECT_EQ(binds(0) + binds(1), 300u);
    EXPECT_EQ(session.seen.bindAcks.size(), 300u);
    EXPECT_EQ(logs.count(kNoAddressLine), 49u);
    EXPECT_EQ(engine().configText(), config);

    // A device a server unplugs frees its address: the device that waited
    // longest gets it, and only it is asked for. (Not the first device: the
    // rounds' marker goes to it.)
    const BindAckEvent bound =
        *std::find_if(session.seen.bindAcks.begin(), session.seen.bindAcks.end(),
                      [](const BindAckEvent& b) { return b.resultCode == 0 && b.address != HubSession::kFirst; });
    const size_t server = bound.connectionId == session.connection(0) ? 0 : 1;
    ASSERT_TRUE(session.announce(bound.address, 0, std::string(), server));
    ASSERT_TRUE(ts::pumpUntil([&] { return results(true) == 252; }, ts::kWaitLimit));
    // The last success, not the last answer: on a slow machine the next
    // device's refusal can arrive within the same round of events.
    const BindAckEvent& last = *std::find_if(session.seen.bindAcks.rbegin(), session.seen.bindAcks.rend(),
                                             [](const BindAckEvent& b) { return b.resultCode == 0; });
    const BindAckEvent firstRefused = *std::find_if(session.seen.bindAcks.begin(), session.seen.bindAcks.end(),
                                                    [](const BindAckEvent& b) { return b.resultCode != 0; });
    EXPECT_EQ(last.address, firstRefused.address);
    EXPECT_EQ(last.connectionId, firstRefused.connectionId);
    // The one that bound brings the next, which finds none left and waits.
    ASSERT_TRUE(ts::pumpUntil([&] { return logs.count(kNoAddressLine) == 50; }, ts::kWaitLimit));
    ASSERT_TRUE(quietRounds());
    EXPECT_EQ(binds(0) + binds(1), 302u);
    EXPECT_EQ(logs.count(kNoAddressLine), 50u);
    EXPECT_TRUE(ts::pumpUntil([&] { return standInDevices() == 251; }, ts::kWaitLimit)) << standInDevices();

    // Not used automatically, a device the person asks for is refused with
    // the message in a box, and nothing is held back or written.
    EventRecorder boxes{EVT_ID_LIST_MESSAGE_BOX};
    engine().configWriteString("/AutoShare/All", "0");
    const BindAckEvent waiting = session.seen.bindAcks.back();
    ASSERT_NE(waiting.resultCode, 0);
    session.post<EVT_ID_USE_DEVICE>(waiting.address, waiting.connectionId == session.connection(0) ? 0 : 1);
    ASSERT_TRUE(boxes.waitFor(EVT_ID_LIST_MESSAGE_BOX, 1));
    const std::string text = boxes.payloads<EVT_ID_LIST_MESSAGE_BOX>()[0].text.utf8_string();
    EXPECT_NE(text.find("cannot be used: no local address is left on this computer. It can be used once a device "
                        "in use here is released."),
              std::string::npos)
        << text;
    EXPECT_EQ(logs.count(kNoAddressLine), 50u);
}

// The hub announces each refused device free again, as some servers do.
TEST_F(AutoUseRefusalsTest, ARefusingServerIsNotAskedInALoop)
{
    ASSERT_TRUE(session.start({{"SIM-REFUSE", "RefusingHub", 1}}));
    ASSERT_TRUE(session.hub().command("announce-refused on"));
    engine().configWriteString(cfg::RetryAutoUseDelaySec.path, "2");
    session.useHold.holding = false;
    constexpr uint32_t kDevice = HubSession::kFirst;

    // Any refusal but an error: asked for once, then left alone.
    ASSERT_TRUE(session.hub().command("bind-status 7 -4"));
    engine().configWriteString("/AutoShare/All", "1");
    ASSERT_TRUE(session.announce(kDevice, 1));
    ASSERT_TRUE(ts::pumpUntil([&] { return session.seen.bindAcks.size() == 1; }, ts::kWaitLimit));
    ASSERT_TRUE(quietRounds());
    EXPECT_EQ(binds(0), 1u);
    EXPECT_EQ(session.hub().requests("bind").size(), 1u);

    // An error: asked again after each retry delay, however often the
    // server announces the device free meanwhile.
    ASSERT_TRUE(session.hub().command("bind-status 7 -1"));
    ASSERT_TRUE(session.announce(kDevice, 1)); // held: nothing is asked
    ASSERT_TRUE(quietRounds());
    EXPECT_EQ(binds(0), 1u);
    session.post<EVT_ID_USE_DEVICE>(kDevice); // the person asks
    ASSERT_TRUE(ts::pumpUntil([&] { return session.hub().requests("bind").size() >= 4; }, ts::kWaitLimit));
    const std::vector<std::string> asked = session.hub().requests("bind");
    for (size_t i = 2; i < 4; ++i)
        EXPECT_GE(requestTime(asked[i]) - requestTime(asked[i - 1]), 1900) << asked[i - 1] << " / " << asked[i];
}

} // namespace
