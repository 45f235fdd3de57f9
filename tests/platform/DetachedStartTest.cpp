// Starting a program without waiting for it (the shell's "open"): it runs in
// a session of its own, nobody's child here, and a start that cannot happen
// is told by its code.

#include "platform/DeviceErrors.h"
#include "platform/ProgramRun.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

using namespace platform;

TEST(DetachedStart, RunsInItsOwnSessionAwayFromTheCaller)
{
    testing_support::TempDir dir;
    std::string out = dir.file("started");
    // The program writes its parent and session, then the marker of the end.
    std::string script = "ps -o ppid= -o sid= -p $$ > '" + out + ".tmp'; mv '" + out + ".tmp' '" + out + "'";
    ASSERT_EQ(startDetached({"/bin/sh", "-c", script}), winerr::Success);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !testing_support::readFileText(out).empty(); }));
    std::istringstream seen(testing_support::readFileText(out));
    long parent = 0;
    long session = 0;
    seen >> parent >> session;
    EXPECT_NE(parent, static_cast<long>(::getpid()));
    EXPECT_NE(session, static_cast<long>(::getsid(0)));
}

TEST(DetachedStart, StartFailuresCarryTheirCode)
{
    EXPECT_EQ(startDetached({"/nonexistent/program"}), winerr::FileNotFound);
    EXPECT_EQ(startDetached({"relative/program"}), winerr::FileNotFound);
    EXPECT_EQ(startDetached({}), winerr::FileNotFound);
    EXPECT_EQ(startDetached({"/etc"}), winerr::AccessDenied);
}

TEST(DetachedStart, ElevatedCommandIsTheProgramItselfForRoot)
{
    std::vector<std::string> command = {"/bin/true", "-x"};
    if (::geteuid() == 0)
        EXPECT_EQ(elevatedCommand(command), command);
    else
        EXPECT_EQ(std::vector<std::string>(elevatedCommand(command).end() - 2, elevatedCommand(command).end()),
                  command);
}
