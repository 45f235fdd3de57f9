// The application's end of the exit request: without a driver link the
// chain starts at the connections (32), never at the driver link (35), with
// or without the question; the service answers the question itself, yes,
// and logs it.

#include "contract/ThreadEvents.h"
#include "payloads/AppExitRequestPayload.h"
#include "tests/engine/DeviceUseSupport.h"
#include "tests/support/engine/TestEngine.h"

#include <gtest/gtest.h>

#include <wx/msgdlg.h>

namespace {

namespace ts = testing_support;
using device_use::BoundHandlers;
using device_use::EventRecorder;

TEST(ShutdownChain, WithoutADriverLinkTheExitRequestStartsAtTheConnections)
{
    ts::TestEngine engine;
    BoundHandlers handlers(engine);
    EventRecorder recorder({EVT_ID_DRIVER_SHUTDOWN, EVT_ID_STOP_ALL_CONNECTIONS});
    for (bool ask : {false, true}) {
        AppExitRequestPayload request;
        request.askIfDevicesInUse = ask;
        postEvent<EVT_ID_APP_EXIT_REQUEST>(appObject(), request);
        ASSERT_TRUE(recorder.waitFor(EVT_ID_STOP_ALL_CONNECTIONS, ask ? 2 : 1));
    }
    EXPECT_EQ(recorder.count(EVT_ID_DRIVER_SHUTDOWN), 0u);
}

TEST(ShutdownChain, TheServiceAnswersTheQuestionItselfAndLogsIt)
{
    ts::TestEngine engine;
    engine.isService = true;
    ts::LogCapture log;
    EXPECT_EQ(engine.askQuestion("You are currently using USB devices.", wxNO_DEFAULT | wxICON_EXCLAMATION), wxYES);
    EXPECT_TRUE(log.contains(
        "You are currently using USB devices. -> defaulting to YES because client is running as a service"));
}

} // namespace
