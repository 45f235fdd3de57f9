// The program's new run after new settings keeps the configuration switch
// and the log target this run was given, and adds none it had not.

#include "engine/ProgramRelaunch.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramRelaunch, TheNewRunKeepsTheConfigurationSwitchAndTheLogTarget)
{
    using Args = std::vector<std::string>;
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", "", ""), Args({"/opt/zrui"}));
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", "conf/my, own.ini", ""),
              Args({"/opt/zrui", "--config=conf/my, own.ini"}));
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", "", "logs/client one.log"),
              Args({"/opt/zrui", "--log=logs/client one.log"}));
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", "a.ini", "OSEventLog"),
              Args({"/opt/zrui", "--config=a.ini", "--log=OSEventLog"}));
    EXPECT_FALSE(ProgramRelaunch::ownProgram().empty());
}

} // namespace
