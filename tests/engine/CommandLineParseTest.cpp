// The command-line description and the copy of the parsed values into the
// application, through the toolkit's own parser.

#include "tests/support/engine/TestEngine.h"

#include <wx/cmdline.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using testing_support::TestEngine;

// Parses the arguments as the toolkit does at start; the parser's answer.
int parse(TestEngine& engine, const std::vector<std::string>& args)
{
    std::vector<wxString> texts = {"zrui"};
    for (const auto& a : args)
        texts.push_back(wxString::FromUTF8(a));
    std::vector<const wxChar*> argv;
    for (const auto& t : texts)
        argv.push_back(t.wc_str());
    argv.push_back(nullptr);
    wxCmdLineParser parser(static_cast<int>(texts.size()), const_cast<wxChar**>(argv.data()));
    engine.OnInitCmdLine(parser);
    int result = parser.Parse(false);
    if (result == 0)
        engine.OnCmdLineParsed(parser);
    return result;
}

} // namespace

TEST(CommandLineParse, ValuesReachTheirMembers)
{
    TestEngine engine;
    ASSERT_EQ(parse(engine,
                    {"-q", "fr-fr", "--config=/x/y.ini", "-t", "LIST", "-r", "/tmp/r", "-a", "-p", "-e", "-g", "-m",
                     "--log", "/tmp/l.log"}),
              0);
    EXPECT_EQ(engine.language, "FR-FR");
    EXPECT_EQ(engine.configPath, "/x/y.ini");
    EXPECT_EQ(engine.controlCommand, "LIST");
    EXPECT_EQ(engine.redirectFile, "/tmp/r");
    EXPECT_TRUE(engine.adminMode);
    EXPECT_TRUE(engine.preferIpv6);
    EXPECT_FALSE(engine.startWithAutoFind);
    EXPECT_TRUE(engine.startMinimized);
    EXPECT_TRUE(engine.traceUsbMessages);
    EXPECT_EQ(engine.logTarget, "/tmp/l.log");
    EXPECT_FALSE(engine.isService);
}

TEST(CommandLineParse, LogTargetDefaultFollowsTheServiceSwitch)
{
    struct Case {
        std::vector<std::string> args;
        const char* logTarget;
    };
    const Case cases[] = {
        {{}, ""},
        {{"-n"}, "OSEventLog"},
        {{"-n", "--log=/tmp/service.log"}, "/tmp/service.log"},
        {{"-l", "OSEventLog"}, "OSEventLog"},
    };
    for (const auto& c : cases) {
        TestEngine engine;
        ASSERT_EQ(parse(engine, c.args), 0);
        EXPECT_EQ(engine.logTarget, c.logTarget);
    }
}

TEST(CommandLineParse, SwitchesOfTheOneShotActions)
{
    TestEngine engine;
    ASSERT_EQ(parse(engine, {"-d", "-x", "-y", "-i", "-b", "-u", "-w", "-n"}), 0);
    EXPECT_TRUE(engine.actionInstallDrivers);
    EXPECT_TRUE(engine.actionExtractDrivers);
    EXPECT_TRUE(engine.actionUninstallDrivers);
    EXPECT_TRUE(engine.actionInstallService);
    EXPECT_TRUE(engine.actionInstallServiceNoAutoFind);
    EXPECT_TRUE(engine.actionUninstallService);
    EXPECT_TRUE(engine.actionRestartService);
    EXPECT_TRUE(engine.isService);
    // Without -e the flag keeps its value; the switches are only set, the
    // empty -q counts as none.
    TestEngine plain;
    ASSERT_EQ(parse(plain, {"-q", ""}), 0);
    EXPECT_TRUE(plain.startWithAutoFind);
    EXPECT_EQ(plain.language, "");
    EXPECT_FALSE(plain.actionInstallDrivers);
}

TEST(CommandLineParse, UnknownSwitchesAndMissingValuesFail)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-z"}, {"-c"}, {"/t", "X"}}) {
        TestEngine engine;
        EXPECT_GT(parse(engine, args), 0) << args.front();
    }
    TestEngine engine;
    EXPECT_EQ(parse(engine, {"-h"}), -1);
}

// With no language given or stored, the locale's is taken when it is one of
// the program's languages; a stored choice and -q come before it.
TEST(ChosenLanguage, LocaleOnlyWhenNothingWasChosen)
{
    struct Restore {
        std::string lcAll = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
        ~Restore() { ::setenv("LC_ALL", lcAll.c_str(), 1); }
    } restore;
    TestEngine engine;
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(engine.chosenLanguage(), "DE-DE");
    ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
    EXPECT_EQ(engine.chosenLanguage(), "ZH-CN");
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    engine.configWriteString("/General/Language", "IT-IT");
    EXPECT_EQ(engine.chosenLanguage(), "IT-IT");
    engine.language = "FR-FR";
    EXPECT_EQ(engine.chosenLanguage(), "FR-FR");
}
