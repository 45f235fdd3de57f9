// Starting a program that outlives its starter: it runs with its arguments
// in a session of its own, not as a child of the starter, and a start that
// cannot happen is told.

#include "platform/DetachedProgram.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using testing_support::readFileText;

TEST(DetachedProgram, RunsWithItsArgumentsInASessionOfItsOwn)
{
    testing_support::TempDir dir;
    std::string out = dir.file("out");
    // The program writes its arguments, whether its session is another
    // than this process's, and whether this process is its parent.
    std::string script = "echo \"$1|$2\" > \"$3.tmp\"; "
                         "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" != \"$5\" ] && echo own-session >> \"$3.tmp\"; "
                         "[ \"$PPID\" != \"$4\" ] && echo not-our-child >> \"$3.tmp\"; mv \"$3.tmp\" \"$3\"";
    std::string error;
    ASSERT_TRUE(platform::startDetached({"/bin/sh", "-c", script, "sh", "a b", "--config=x.ini", out,
                                         std::to_string(::getpid()), std::to_string(::getsid(0))},
                                        error))
        << error;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !readFileText(out).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(readFileText(out), "a b|--config=x.ini\nown-session\nnot-our-child\n");
}

TEST(DetachedProgram, AStartThatCannotHappenIsTold)
{
    std::string error;
    EXPECT_FALSE(platform::startDetached({"/nonexistent/zrui"}, error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(platform::startDetached({"zrui"}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(platform::startDetached({}, error));
}

} // namespace
