// A second tray-shape start while an instance answers on the pipe: it asks
// whether that instance is the service, asks it to show its window unless
// started minimized (-g), and ends without starting an engine of its own.
// The first instance is the recording pipe peer, which answers as a tray
// instance does and keeps every request.

#include "tests/program/ProgramFixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace program_test;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

TEST(TrayInstance, SecondStartShowsTheFirstUnlessMinimized)
{
    ProgramFolder folder;
    const std::string root = folder.file("platform");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    std::ofstream(folder.file("script.txt")) << "IS SERVICE\tFALSE\n";
    std::ofstream(folder.file("record.txt")).flush();
    testing_support::BackgroundProcess first({testing_support::peerPath("piperecorder/zr-pipe-recorder"), "--root",
                                              root, "--script", folder.file("script.txt"), "--record",
                                              folder.file("record.txt")},
                                             folder.env(), folder.file("peer.out"));
    ASSERT_TRUE(testing_support::pumpUntil(
        [&] { return testing_support::readFileText(folder.file("peer.out")).rfind("READY ", 0) == 0; }));

    const std::string config = "--config=" + folder.configFile();
    ProcessResult second = folder.zrui({"-e", config, "--log=" + folder.logFile()});
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(lines(testing_support::readFileText(folder.file("record.txt"))),
              (std::vector<std::string>{"IS SERVICE", "SHOW"}));

    std::ofstream(folder.file("record.txt"), std::ios::trunc).flush();
    ProcessResult minimized = folder.zrui({"-e", "-g", config, "--log=" + folder.logFile()});
    EXPECT_FALSE(minimized.timedOut);
    EXPECT_EQ(lines(testing_support::readFileText(folder.file("record.txt"))),
              (std::vector<std::string>{"IS SERVICE"}));
    // Neither start ran an engine: nothing was logged to its file.
    EXPECT_EQ(folder.log(), "");
    EXPECT_TRUE(first.running());
}

} // namespace
