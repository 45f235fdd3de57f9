// The update check against an HTTP responder on the loopback address that
// this test runs: each reply gives exactly one message, and the windows keep
// working while the request runs.
#include "contract/ThreadEvents.h"
#include "gui/update/UpdateCheck.h"
#include "payloads/MessageBoxEvent.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/LogLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace testing_support;

namespace {
// Runs the update check against a local HTTP server and compares the message box event it posts
// with the three texts below. The fixture's checkOnce starts a check, waits for its message, and
// clears the recorder so that the next check begins from zero. Failures of every kind tried here,
// from a malformed reply to a silent server, must end in the same error text.
const wxString kUpdateText = "A client update is available at https://www.tamsel-usb-share.example/";
const wxString kLatestText = "You currently have the latest version of the client.";
const wxString kErrorText = "There was an error checking for the latest version.";

struct UpdateCheckFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(server.start()); }
    // Runs one check and returns its one message (nothing else may come).
    MessageBoxEvent checkOnce(UpdateCheck& check, const wxString& address)
    {
        // The result of start is not looked at, because an address that cannot be used is also
        // reported through the message.
        check.start(address);
        MessageBoxEvent box;
        // On a time-out the caller gets a default-constructed event, and its own comparisons then
        // report the failure.
        if (!recorder.waitFor(EVT_ID_MESSAGE_BOX))
            return box;
        readEvent<EVT_ID_MESSAGE_BOX>(*recorder.last(EVT_ID_MESSAGE_BOX), box);
        // The check must already be idle when its message arrives, so that a caller can start the
        // next one at once.
        EXPECT_FALSE(check.running());
        // A second message might still be queued; it has to be delivered before the count means
        // anything.
        pumpPending();
        EXPECT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 1u) << "exactly one message per check";
        recorder.clear();
        return box;
    }

    LoopbackHttpServer server;
    EventRecorder recorder;
};
} // namespace

TEST_F(UpdateCheckFixture, EachReplyGivesItsOneMessage)
{
    struct Case {
        std::string body;
        const wxString* text;
        int style;
    };
    // The replies place the client's own version at 5.1.3: 5.1.4 is an update, 5.1.3 is not. White
    // space around the number is ignored, and text that is no version counts as nothing newer. A
    // missing or unclosed element is an error. The last body holds a valid 6.0.0 but exceeds
    // kBodyCap by the 54 characters of its element, so it is refused as a whole.
    const Case cases[] = {
        {"<html><orvanto_client_version>5.1.4</orvanto_client_version></html>", &kUpdateText,
         MessageBoxEvent::StyleInformation},
        {"<orvanto_client_version>5.10.0</orvanto_client_version>", &kUpdateText, MessageBoxEvent::StyleInformation},
        {"<orvanto_client_version> 5.2.0\n</orvanto_client_version>", &kUpdateText, MessageBoxEvent::StyleInformation},
        {"<orvanto_client_version>5.1.3</orvanto_client_version>", &kLatestText, MessageBoxEvent::StyleInformation},
        {"<orvanto_client_version>5.0.9</orvanto_client_version>", &kLatestText, MessageBoxEvent::StyleInformation},
        {"<orvanto_client_version>not a version</orvanto_client_version>", &kLatestText,
         MessageBoxEvent::StyleInformation},
        {"<orvanto_client_version>5.1.4", &kErrorText, MessageBoxEvent::StyleError},
        {"<html>Not Found</html>", &kErrorText, MessageBoxEvent::StyleError},
        {"", &kErrorText, MessageBoxEvent::StyleError},
        {"<orvanto_client_version>6.0.0</orvanto_client_version>" + std::string(UpdateCheck::kBodyCap, ' '),
         &kErrorText, MessageBoxEvent::StyleError},
    };
    // One object serves all the cases, which also shows that a finished check can be started
    // again.
    UpdateCheck check;
    for (const Case& c : cases) {
        server.replyWithBody(c.body);
        const MessageBoxEvent box = checkOnce(check, server.url("/latest_version"));
        EXPECT_EQ(box.text, *c.text) << c.body.substr(0, 80);
        EXPECT_EQ(box.style, c.style) << c.body.substr(0, 80);
    }
    ASSERT_FALSE(server.requests().empty());
    // rfind with position 0 matches only at the start of the request; the minor HTTP version is
    // left open.
    EXPECT_EQ(server.requests().front().rfind("GET /latest_version HTTP/1.", 0), 0u) << server.requests().front();
}

TEST_F(UpdateCheckFixture, AnAddressThatDoesNotParseGivesTheErrorAndTheLogLine)
{
    UpdateCheck check;
    for (const wxString& address : {wxString(), wxString("no address at all"), wxString("ftp://127.0.0.1/x")}) {
        // A fresh log for each address keeps the count at one; the line is expected even when no
        // request can be made.
        LogLines log;
        const MessageBoxEvent box = checkOnce(check, address);
        EXPECT_EQ(box.text, kErrorText) << address;
        EXPECT_EQ(box.style, MessageBoxEvent::StyleError);
        EXPECT_EQ(log.count("checking for client updates"), 1u) << address;
    }
}

TEST_F(UpdateCheckFixture, ARefusedConnectionGivesTheError)
{
    // The address is taken while the server still runs; after the stop nothing listens there.
    const std::string address = server.url("/latest_version");
    server.stop();
    UpdateCheck check;
    EXPECT_EQ(checkOnce(check, address).text, kErrorText);
}

TEST_F(UpdateCheckFixture, AServerThatNeverAnswersGivesTheErrorAfterTheTimeOutAndTheWindowsKeepWorking)
{
    server.staySilent();
    UpdateCheck check(1);
    // Read before the start, so the measured span covers the whole wait.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(check.start(server.url("/latest_version")));
    EXPECT_FALSE(check.start(server.url("/latest_version"))) << "one check at a time";
    // The main thread is free while the request waits: other events still arrive.
    postEvent<EVT_ID_SHOW_LOG_VIEWER>(appObject());
    ASSERT_TRUE(recorder.waitFor(EVT_ID_SHOW_LOG_VIEWER));
    // The other event arrived while the check was still pending, so the request did not hold up
    // the event loop.
    EXPECT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 0u);
    ASSERT_TRUE(recorder.waitFor(EVT_ID_MESSAGE_BOX));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound tells a real time-out from an early failure, which would give the same text.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    MessageBoxEvent box;
    ASSERT_TRUE(readEvent<EVT_ID_MESSAGE_BOX>(*recorder.last(EVT_ID_MESSAGE_BOX), box));
    EXPECT_EQ(box.text, kErrorText);
    pumpPending();
    // Still one message: the refused second start must not post one of its own.
    EXPECT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 1u);
}
