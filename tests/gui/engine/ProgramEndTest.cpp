// Ending the program while one of its windows is open. The real program runs
// on this test's display, connected to the simulated server; one of its
// windows is opened as the person would (the tree's menus, keys, a click),
// and then the program is told to end: "EXIT" over the pipe or a
// termination signal for the tray shape; for the service GUI, its service
// stopped under it (the notice acknowledged) or the signal. Every way ends
// the process by itself with exit code 0, without a signal or a core, and
// leaves nothing of it running.
#include "foundation/Language.h"
#include "platform/DriverPrograms.h"
#include "tests/admin/AdminPeer.h"
#include "tests/program/ProgramFixture.h"
#include "tests/program/SimulatedHub.h"
#include "tests/support/LeftProcessGuard.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: it brings the X headers' names, which the toolkit's must not meet.
#include "tests/gui/engine/TrayWindows.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using namespace tray_windows;

namespace {

constexpr const char* kNoticeTitle = "Tamsel USB Share Client";
constexpr const char* kAdminTitle = "Skydrel Configuration for SimHub";
constexpr const char* kAdminPassword = "end admin";

enum class Shape { Tray, ServiceGUI };
enum class Ending { PipeExit, Terminate, ServiceStopped };

// One thing the person does on the way to the window, and the window it
// opens (none for typed text).
struct Step {
    enum class Kind { RootMenu, ServerMenu, DeviceMenu, Keys, Text, AdminButton, RenameLink };
    Kind kind;
    int entry;                     // the menus: that many steps down (up when negative)
    std::vector<std::string> keys; // typed over the window that opened last
    const char* opens;
};

Step rootMenu(int entry, const char* opens)
{
    return {Step::Kind::RootMenu, entry, {}, opens};
}
Step serverMenu(int entry, const char* opens)
{
    return {Step::Kind::ServerMenu, entry, {}, opens};
}
Step deviceMenu(int entry, const char* opens)
{
    return {Step::Kind::DeviceMenu, entry, {}, opens};
}
Step keys(std::vector<std::string> typed, const char* opens)
{
    return {Step::Kind::Keys, 0, std::move(typed), opens};
}
Step text(const std::string& typed)
{
    return {Step::Kind::Text, 0, {typed}, nullptr};
}
Step adminButton(const char* opens)
{
    return {Step::Kind::AdminButton, 0, {}, opens};
}
Step renameLink(const char* opens)
{
    return {Step::Kind::RenameLink, 0, {}, opens};
}

// The menus' entries, counted from their tops, with every item shown but the
// update check.
constexpr int kHubList = 2, kSystemMessages = 7, kSettings = 8, kAbout = 9;
constexpr int kReverseClients = 2, kServerProperties = 3;
// The device's properties end its menu, which has no hot keys in the
// service GUI.
constexpr int kNickname = 5, kIgnore = 6, kCustomEvent = 7, kHotKeys = 8, kDeviceProperties = -1;
constexpr const char* kScriptCaption = "Tamsel USB Share Client - server \"SimHub\"";

// One window of the program: the steps that open it; the last one's window
// is open when the end comes.
struct Opening {
    const char* name;
    std::vector<Step> steps;
    // The administration's script: what its button does.
    const char* buttonCall = nullptr;
    bool serviceGUI = true; // the service GUI has it too
};

std::vector<Step> adminThen(std::vector<Step> more)
{
    std::vector<Step> steps = {serverMenu(kServerProperties, "Server Properties"), keys({"alt+o"}, "Enter Password"),
                               text(kAdminPassword), keys({"Return"}, kAdminTitle)};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

const std::vector<Opening>& openings()
{
    static const std::vector<Opening> rows = {
        {"ManualServerList", {rootMenu(kHubList, "Specify Hubs")}},
        {"ManualServerListPrompt", {rootMenu(kHubList, "Specify Hubs"), keys({"alt+a"}, kNoticeTitle)}},
        {"SystemMessages", {rootMenu(kSystemMessages, "System Messages")}},
        {"Settings", {rootMenu(kSettings, "Advanced Settings")}},
        {"About", {rootMenu(kAbout, "About")}},
        {"ReverseClients", {serverMenu(kReverseClients, "Specify Reverse Clients")}},
        {"ServerProperties", {serverMenu(kServerProperties, "Server Properties")}},
        {"RenamePrompt", {serverMenu(kServerProperties, "Server Properties"), renameLink(kNoticeTitle)}},
        {"NicknamePrompt", {deviceMenu(kNickname, kNoticeTitle)}},
        {"IgnoreQuestion", {deviceMenu(kIgnore, kNoticeTitle)}},
        {"CustomEventPrompt", {deviceMenu(kCustomEvent, kNoticeTitle)}},
        {"HotKeys", {deviceMenu(kHotKeys, "Setup Hot Keys (Widget 1)")}, nullptr, false},
        {"DeviceProperties", {deviceMenu(kDeviceProperties, kNoticeTitle)}},
        {"AdminPassword",
         {serverMenu(kServerProperties, "Server Properties"), keys({"alt+o"}, "Enter Password")},
         nullptr,
         false},
        {"Administration", adminThen({}), nullptr, false},
        {"AdminScriptPrompt", adminThen({adminButton(kScriptCaption)}), "GetTextInput(\"Which port?\", \"1\")", false},
        {"AdminScriptQuestion", adminThen({adminButton(kScriptCaption)}), "YesNoMsgBox(\"Go on?\")", false},
        {"AdminScriptFilePicker", adminThen({adminButton("Select File - server \"SimHub\"")}),
         "SelectFileForOpen(\"*.txt\")", false},
    };
    return rows;
}

struct Case {
    size_t row;
    Shape shape;
    Ending ending;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (size_t row = 0; row < openings().size(); ++row) {
        for (Ending ending : {Ending::PipeExit, Ending::Terminate})
            all.push_back({row, Shape::Tray, ending});
        if (openings()[row].serviceGUI)
            for (Ending ending : {Ending::ServiceStopped, Ending::Terminate})
                all.push_back({row, Shape::ServiceGUI, ending});
    }
    return all;
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    const char* shape = info.param.shape == Shape::Tray ? "Tray" : "ServiceGUI";
    const char* endings[] = {"PipeExit", "Terminate", "ServiceStopped"};
    return std::string(shape) + "_" + openings()[info.param.row].name + "_" +
        endings[static_cast<int>(info.param.ending)];
}

// The administration's window whose one button calls `call`.
std::string adminLayout(const char* call)
{
    return admin_test::layoutWithScript(std::string("def buttonClicked(name) {\n  ") + (call ? call : "") + "\n}\n");
}

// A server that offers its administration.
simserver::HubIdentity administeredHub()
{
    simserver::HubIdentity identity;
    identity.remoteAdmin = true;
    return identity;
}

// The program run as a process of this test, its end observed directly.
class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& outputFile)
    {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid = spawnProcess(argv, env, -1, out, out);
        if (out >= 0)
            ::close(out);
    }
    ~ProgramRun()
    {
        if (!ended && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Waits, with the suite's one limit, for the process to end by itself.
    bool waitEnd()
    {
        ended = ended || pumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kWaitLimit);
        return ended;
    }

    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

class ProgramWindows : public testing::Test {
protected:
    void SetUp() override
    {
        setLanguage("EN-US");
        rows = rowsOfTheSameTree("SimHub", "Widget 1");
        hub.hub.setAdminBlock(peer.encipher(kAdminPassword, admin_test::layout()));
    }
    void TearDown() override
    {
        folder.stopService();
        ::setenv("ZR_PLATFORM_ROOT", folder.file("platform").c_str(), 1);
        platform::stopStandInDriver(true);
    }

    std::string configText() const
    {
        return "[General]\nAutoFind=0\nLanguage=EN-US\nHideMenuItems=CHECK_FOR_UPDATES_MENU_ITEM\n"
               "[Settings]\nManualHubs=127.0.0.1:" +
            std::to_string(hub.server.port()) + "\n";
    }
    std::map<std::string, std::string> windowedEnv() const
    {
        auto env = folder.env();
        env["DISPLAY"] = std::getenv("DISPLAY");
        env["LANG"] = "en_US.UTF-8";
        return env;
    }

    // The program in its shape, its window shown and the server listed.
    void start(Shape shape, const std::vector<std::string>& arguments = {})
    {
        folder.writeConfig(configText());
        std::vector<std::string> argv = {program_test::binaryPath("zrui")};
        if (shape == Shape::ServiceGUI) {
            if (!serviceCreated) {
                ASSERT_EQ(folder.createService().exitCode, 0);
            }
            serviceCreated = true;
            ASSERT_EQ(folder.startService().exitCode, 0);
            // Started without arguments, the program is the service GUI only
            // once the service answers on its pipe.
            ASSERT_TRUE(pumpUntil(
                [&] {
                    return folder.zrui({"-t", "IS SERVICE"}).out == "TRUE\n";
                },
                kWaitLimit))
                << folder.log();
        } else {
            argv.insert(argv.end(), {"--config=" + folder.configFile(), "--log=" + folder.logFile()});
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        program = std::make_unique<ProgramRun>(argv, windowedEnv(), folder.file("program.out"));
        ASSERT_GT(program->pid, 0);
        ASSERT_TRUE(pumpUntil([&] { return !(frame = windows.find(kNoticeTitle)).IsEmpty(); }, kWaitLimit)) << output();
        ASSERT_TRUE(hub.server.waitForClient(kWaitLimit)) << output();
        ASSERT_TRUE(
            pumpUntil([&] { return windows.findAll(kNoticeTitle).size() == 1 && serverRowDrawn(); }, kWaitLimit))
            << saveScreenshot("program-end-not-listed") << output();
    }

    bool serverRowDrawn()
    {
        wxImage screen;
        const std::string path = saveScreenshot("program-end-listed");
        return screen.LoadFile(path, wxBITMAP_TYPE_PNG) && inkRight(screen, frame, rows.device) > 0;
    }

    std::string output() const { return readFileText(folder.file("program.out")) + folder.log(); }

    void type(const std::vector<std::string>& typed, bool asText = false)
    {
        std::vector<std::string> argv = {"/usr/bin/xdotool", asText ? "type" : "key", "--delay", "40"};
        argv.insert(argv.end(), typed.begin(), typed.end());
        ProcessResult done = runProcess(argv, {{"DISPLAY", std::getenv("DISPLAY")}});
        EXPECT_EQ(done.exitCode, 0) << done.err;
    }
    void pointAt(const wxRect& window)
    {
        input.MouseMove(centreOf(window, wxRect(wxPoint(0, 0), window.GetSize())));
        pumpPending();
    }
    void click(const wxPoint& at, int button)
    {
        input.MouseMove(at);
        pumpPending();
        input.MouseClick(button);
        pumpPending();
    }
    // The newest window other than those open before; empty when none came.
    wxRect awaitNewWindow(const std::vector<wxRect>& before, const char* title)
    {
        wxRect found;
        pumpUntil(
            [&] {
                for (const wxRect& shown : windows.findAll(title))
                    if (std::find(before.begin(), before.end(), shown) == before.end())
                        found = shown;
                return !found.IsEmpty();
            },
            kWaitLimit);
        return found;
    }
    void popUp(const wxRect& row, int entry)
    {
        const int menus = windows.viewableTopLevels();
        click(frame.GetPosition() + row.GetPosition() + wxPoint(8, row.height / 2), wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(pumpUntil([&] { return windows.viewableTopLevels() > menus; }, kWaitLimit)) << "no menu";
        type(std::vector<std::string>(static_cast<size_t>(std::abs(entry)), entry > 0 ? "Down" : "Up"));
        type({"Return"});
    }

    // The row's steps, each over the window the one before opened.
    void open(const Opening& row)
    {
        wxRect last = frame;
        for (const Step& step : row.steps) {
            const std::vector<wxRect> before = step.opens ? windows.findAll(step.opens) : std::vector<wxRect>();
            switch (step.kind) {
            case Step::Kind::RootMenu:
                popUp(rows.root, step.entry);
                break;
            case Step::Kind::ServerMenu:
                popUp(rows.server, step.entry);
                break;
            case Step::Kind::DeviceMenu:
                popUp(rows.device, step.entry);
                break;
            case Step::Kind::Keys:
            case Step::Kind::Text:
                pointAt(last);
                type(step.keys, step.kind == Step::Kind::Text);
                break;
            case Step::Kind::AdminButton:
                // The button lies in the dialog's lower left corner.
                click(last.GetPosition() + wxPoint(24, last.height - 20), wxMOUSE_BTN_LEFT);
                break;
            case Step::Kind::RenameLink:
                // The link ends the properties' first row, at their right edge.
                click(last.GetPosition() + wxPoint(last.width - 36, 14), wxMOUSE_BTN_LEFT);
                break;
            }
            if (!step.opens)
                continue;
            last = awaitNewWindow(before, step.opens);
            ASSERT_FALSE(last.IsEmpty()) << step.opens << " "
                                         << saveScreenshot(std::string("program-end-not-open-") + row.name) << output();
        }
        saveScreenshot(std::string("program-end-open-") + row.name);
    }

    void end(Ending ending)
    {
        switch (ending) {
        case Ending::PipeExit: {
            const ProcessResult exit = folder.zrui({"-t", "EXIT"});
            EXPECT_EQ(exit.out, "OK\n") << exit.err;
            break;
        }
        case Ending::Terminate:
            ::kill(program->pid, SIGTERM);
            break;
        case Ending::ServiceStopped: {
            const std::vector<wxRect> before = windows.findAll(kNoticeTitle);
            ASSERT_EQ(folder.stopService().exitCode, 0);
            const wxRect notice = awaitNewWindow(before, kNoticeTitle);
            ASSERT_FALSE(notice.IsEmpty()) << saveScreenshot("program-end-no-notice") << output();
            pointAt(notice);
            type({"Return"});
            break;
        }
        }
    }

    void expectEndedWithZero()
    {
        ASSERT_TRUE(program->waitEnd()) << saveScreenshot("program-end-still-running") << output();
        const int status = program->status;
        const bool signalled = WIFSIGNALED(status);
        EXPECT_FALSE(signalled) << "signal " << WTERMSIG(status) << (WCOREDUMP(status) ? ", core dumped" : "") << "\n"
                                << output();
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << output();
        }
        // The service may run on (when the signal ended its GUI); nothing
        // else of the program may.
        for (const MarkedProcess& left : markedProcesses())
            if (left.commandLine.rfind(program_test::binaryPath("zrui"), 0) == 0) {
                EXPECT_NE(left.commandLine.find(" -n "), std::string::npos) << "left running: " << left.commandLine;
            }
    }

    program_test::SimulatedHub hub{administeredHub()};
    admin_test::AdminPeer peer;
    program_test::ProgramFolder folder;
    // After the folder: the program ends before its folder goes.
    ForeignWindow windows;
    wxUIActionSimulator input;
    RowGeometry rows;
    std::unique_ptr<ProgramRun> program;
    wxRect frame;
    bool serviceCreated = false;
};

class ProgramEnd : public ProgramWindows, public testing::WithParamInterface<Case> { };

TEST_P(ProgramEnd, EndsWithZeroWhileTheWindowIsOpen)
{
    const Case c = GetParam();
    const Opening& row = openings()[c.row];
    if (row.buttonCall)
        hub.hub.setAdminBlock(peer.encipher(kAdminPassword, adminLayout(row.buttonCall)));
    start(c.shape);
    if (HasFatalFailure())
        return;
    open(row);
    if (HasFatalFailure())
        return;
    end(c.ending);
    expectEndedWithZero();
}

INSTANTIATE_TEST_SUITE_P(EveryWindow, ProgramEnd, testing::ValuesIn(cases()), caseName);

// "-t" with an empty request is as if it were absent: the tray shape with
// its window.
TEST_F(ProgramWindows, AnEmptyControlRequestStartsTheWindows)
{
    start(Shape::Tray, {"-t", ""});
    if (HasFatalFailure())
        return;
    end(Ending::PipeExit);
    expectEndedWithZero();
}

// On a desktop without a notification area the service GUI's window stands
// alone: the missing tray is a line of its log, no box over the window. Its
// service stopped, the notice acknowledged, it ends with 0, every time.
TEST_F(ProgramWindows, TheServiceGUIAloneOnScreenEndsWithZeroOnceItsServiceIsGone)
{
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        start(Shape::ServiceGUI);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(windows.findAll(kNoticeTitle).size(), 1u);
        EXPECT_TRUE(windows.find("Zrui Information").IsEmpty());
        EXPECT_NE(readFileText(folder.file("program.out")).find("This desktop has no notification area"),
                  std::string::npos)
            << output();
        if (run == 0)
            saveScreenshot("service-gui-first-window");
        end(Ending::ServiceStopped);
        expectEndedWithZero();
        program.reset();
    }
}

} // namespace
