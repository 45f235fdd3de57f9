// The program's new run after new settings keeps the configuration switch
// this run was given, and adds none when it had none.

#include "engine/ProgramRelaunch.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramRelaunch, TheNewRunKeepsTheConfigurationSwitch)
{
    using Args = std::vector<std::string>;
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", ""), Args({"/opt/zrui"}));
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", "conf/my, own.ini"),
              Args({"/opt/zrui", "--config=conf/my, own.ini"}));
    EXPECT_FALSE(ProgramRelaunch::ownProgram().empty());
}

} // namespace
