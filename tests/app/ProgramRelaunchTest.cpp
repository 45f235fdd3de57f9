// The program's new runs at the end of this one: the normal relaunch keeps
// the configuration switch this run was given (and adds none when it had
// none), the service installation names this run's configuration file.

#include "app/ProgramRelaunch.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramRelaunch, TheNormalRunKeepsTheConfigurationSwitchAndTheInstallNamesTheFile)
{
    using Args = std::vector<std::string>;
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", ""), Args({"/opt/zrui"}));
    EXPECT_EQ(ProgramRelaunch::normalArguments("/opt/zrui", "conf/my, own.ini"),
              Args({"/opt/zrui", "--config=conf/my, own.ini"}));
    EXPECT_EQ(ProgramRelaunch::installServiceArguments("/opt/zrui", "/etc/zr/zrui.ini"),
              Args({"/opt/zrui", "-i", "-c", "/etc/zr/zrui.ini"}));
    EXPECT_FALSE(ProgramRelaunch::ownProgram().empty());
}

} // namespace
