// The command line: its description for the toolkit's parser, the copy of
// the parsed values, the one-shot actions in their fixed order, and the one
// route for texts meant for the person who started the program.

#include "engine/LocalApplication.h"

#include "engine/ProgramServices.h"
#include "contract/PipeCommands.h"
#include "contract/ProductIdentity.h"
#include "contract/StartupState.h"
#include "foundation/Language.h"
#include "foundation/WindowsEventLog.h"
#include "platform/ParentConsole.h"
#include "platform/ProgramRun.h"
#include "platform/SystemVersion.h"

#include <wx/cmdline.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/msgout.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class EntryKind { Help, Switch, Option };

struct CommandLineEntry {
    const char* shortName;
    const char* longName;
    EntryKind kind;
    const char* description;
};

// The usage text lists them in this order.
const CommandLineEntry kCommandLine[] = {
    {"h", "help", EntryKind::Help, "Display this help"},
    {"c", "config", EntryKind::Option, "configuration file to use"},
    {"a", "admin", EntryKind::Switch, "administrator mode"},
    {"t", "control", EntryKind::Option, "Issue command to running client"},
    {"p", "preferipv6", EntryKind::Switch, "Prefer IPv6/IPv4 dual-stack"},
    {"q", "language", EntryKind::Option, "Set language [EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, ES-AR]"},
    {"e", "autofind-off", EntryKind::Switch, "Start with auto-find off"},
    {"g", "start-minimized", EntryKind::Switch, "Start the client minimized"},
    {"r", "redirect", EntryKind::Option,
     "When used with "
     "arguments t/d/x/i/u"
     ", redirect output to file instead of console"},
    {"l", "log", EntryKind::Option, "log file to write (\"OSEventLog\"=Event Log)"},
    {"m", "", EntryKind::Switch, ""},
    {"d", "install-drivers", EntryKind::Switch, "install drivers"},
    {"x", "extract-drivers", EntryKind::Switch, "extract drivers"},
    {"i", "install-service", EntryKind::Switch, "Install client as a service (autofind on by default)"},
    {"b", "install-service-na", EntryKind::Switch, "Install client as service (autofind off by default)"},
    {"u", "uninstall-service", EntryKind::Switch, "Uninstall service"},
    {"y", "uninstall-drivers", EntryKind::Switch, "Uninstall drivers"},
    {"w", "", EntryKind::Switch, ""},
    {"n", "", EntryKind::Switch, ""},
};

wxString optionValue(const wxCmdLineParser& parser, const char* name)
{
    wxString value;
    if (!parser.Found(name, &value))
        value.clear();
    return value;
}

// The switches and options whose presence makes the run a one-shot (or the
// service) rather than the windowed start.
const char* const kNotWindowed[] = {"t", "d", "x", "i", "b", "u", "y", "w", "n"};

// An option given with an empty value counts as absent: "-t" with an empty
// request sends nothing and starts the program as without it.
bool entryFound(const wxCmdLineParser& parser, const CommandLineEntry& entry)
{
    wxString value;
    return entry.kind == EntryKind::Option ? parser.Found(entry.shortName, &value) && !value.empty()
                                           : parser.Found(entry.shortName);
}

// Swallows the parser's messages while the command line is only looked at.
class SilentOutput : public wxMessageOutput {
protected:
    void Output(const wxString&) override { }
};

void describeCommandLine(wxCmdLineParser& parser)
{
    parser.SetLogo(wxString::Format("%s %s, %s", kProductDisplayName, kProductVersion, kProductDisplayName));
    for (const auto& entry : kCommandLine) {
        if (entry.kind == EntryKind::Option)
            parser.AddOption(entry.shortName, entry.longName, entry.description);
        else
            parser.AddSwitch(entry.shortName, entry.longName, entry.description,
                             entry.kind == EntryKind::Help ? wxCMD_LINE_OPTION_HELP : 0);
    }
    parser.SetSwitchChars("-");
}
} // namespace

void LocalApplication::OnInitCmdLine(wxCmdLineParser& parser)
{
    describeCommandLine(parser);
}

bool LocalApplication::commandLineOpensWindows(int argc, char** argv)
{
    SilentOutput silent;
    wxMessageOutput* const previous = wxMessageOutput::Set(&silent);
    wxCmdLineParser parser(argc, argv);
    describeCommandLine(parser);
    const int parsed = parser.Parse(false);
    wxMessageOutput::Set(previous);
    if (parsed != 0)
        return false;
    for (const auto& entry : kCommandLine)
        for (const char* name : kNotWindowed)
            if (std::strcmp(entry.shortName, name) == 0 && entryFound(parser, entry))
                return false;
    return true;
}

bool LocalApplication::OnCmdLineParsed(wxCmdLineParser& parser)
{
    language = optionValue(parser, "q").Upper();
    configPath = optionValue(parser, "c");
    configSwitch = configPath;
    controlCommand = optionValue(parser, "t");
    redirectFile = optionValue(parser, "r");
    adminMode = parser.Found("a");
    preferIpv6 = parser.Found("p");
    if (parser.Found("e"))
        startWithAutoFind = false;
    actionInstallDrivers = parser.Found("d");
    actionExtractDrivers = parser.Found("x");
    actionUninstallDrivers = parser.Found("y");
    actionInstallService = parser.Found("i");
    actionRestartService = parser.Found("w");
    actionInstallServiceNoAutoFind = parser.Found("b");
    actionUninstallService = parser.Found("u");
    startMinimized = parser.Found("g");
    isService = parser.Found("n");
    wxString log;
    logTarget = parser.Found("l", &log) ? log : wxString(isService ? "OSEventLog" : "");
    traceUsbMessages = parser.Found("m");
    return true;
}

bool LocalApplication::OnCmdLineError(wxCmdLineParser& parser)
{
    // The parser has written its message; the usage follows, and a script
    // sees the mistake in the exit code.
    parser.Usage();
    startupState.exitCode = StartupState::kExitError;
    return false;
}

namespace {
constexpr const char* kIsServiceRequest = pipecmd::IsService;
constexpr const char* kExitRequest = pipecmd::Exit;
constexpr std::chrono::seconds kServiceAnswerWait{10};
constexpr unsigned long kServiceAnswerPollMs = 100;
// The service's display name, as the service unit's texts name it.
constexpr const char* kServiceDisplayName = WindowsEventLog::kEventSource;

bool installDriversGiven(const LocalApplication& a)
{
    return a.actionInstallDrivers;
}
bool uninstallDriversGiven(const LocalApplication& a)
{
    return a.actionUninstallDrivers;
}
bool restartServiceGiven(const LocalApplication& a)
{
    return a.actionRestartService;
}
bool uninstallServiceGiven(const LocalApplication& a)
{
    return a.actionUninstallService;
}
bool extractDriversGiven(const LocalApplication& a)
{
    return a.actionExtractDrivers;
}
bool installServiceGiven(const LocalApplication& a)
{
    return a.actionInstallService || a.actionInstallServiceNoAutoFind;
}

// An action that did not do what it was asked ends the process with 1, so
// that a script sees it as well as the person.
void failUnless(bool done)
{
    if (!done)
        startupState.exitCode = StartupState::kExitFailed;
}

void installDriversAction(LocalApplication&, ProgramServices& services)
{
    startupState.exitCode = services.installDrivers();
}

void uninstallDriversAction(LocalApplication&, ProgramServices& services)
{
    startupState.exitCode = services.uninstallDrivers();
}

void extractDriversAction(LocalApplication&, ProgramServices& services)
{
    startupState.exitCode = services.extractDrivers();
}

bool askRunningInstance(ProgramServices& services, const char* request, wxString* reply)
{
    wxString error;
    return services.sendIPCRequest(request, *reply, error);
}

// A service reports itself running before its pipe is open. Asked until it
// answers as the service, within a generous limit.
bool serviceAnswers(ProgramServices& services)
{
    const auto deadline = std::chrono::steady_clock::now() + kServiceAnswerWait;
    for (;;) {
        wxString reply;
        if (askRunningInstance(services, kIsServiceRequest, &reply) && reply == "TRUE")
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        wxMilliSleep(kServiceAnswerPollMs);
    }
}

// Restarts the service, then opens the program again without arguments:
// with the service answering, that becomes the service GUI. Without a
// service answering it would become a tray instance instead, which would
// hold the pipe and keep the service from starting later: then nothing is
// opened.
void restartServiceAction(LocalApplication&, ProgramServices& services)
{
    wxString reply;
    bool stopped = true;
    if (askRunningInstance(services, kIsServiceRequest, &reply))
        stopped = services.stopService();
    bool started = services.startService();
    failUnless(stopped && started);
    if (started && serviceAnswers(services))
        platform::startDetached({wxStandardPaths::Get().GetExecutablePath().utf8_string()});
}

void installServiceAction(LocalApplication& a, ProgramServices& services)
{
    wxString reply;
    if (askRunningInstance(services, kIsServiceRequest, &reply)) {
        if (reply == "TRUE") {
            a.responseOutputter(wxString::Format("%s is already running as a service", kProductDisplayName));
            return;
        }
        a.responseOutputter(wxString::Format("Please quit %s before installing as a service", kProductDisplayName));
        failUnless(false);
        return;
    }
    bool existed = false;
    if (!services.installService(&existed)) {
        failUnless(false);
        return;
    }
    bool started = services.startService();
    failUnless(started);
    // An existing service's start says what it found; a new one is
    // reported installed and started only once the start has worked.
    if (existed)
        return;
    if (started)
        a.responseOutputter(wxString::Format(translate("SERVICE_INSTALL_SUCCESS"), kServiceDisplayName));
    else
        a.responseOutputter(wxString::Format("%s service installed, but not started", kServiceDisplayName));
}

void uninstallServiceAction(LocalApplication&, ProgramServices& services)
{
    // Whatever instance listens starts its own shutdown; the reply does
    // not matter.
    wxString reply;
    askRunningInstance(services, kExitRequest, &reply);
    failUnless(services.stopService() && services.removeService());
}

struct OneShotAction {
    bool (*given)(const LocalApplication&);
    void (*run)(LocalApplication&, ProgramServices&);
};

// In the fixed order -d, -y, -w, -i or -b, -u, -x (then -t): only the first
// given one runs.
const OneShotAction kOneShotActions[] = {
    {installDriversGiven, installDriversAction},     {uninstallDriversGiven, uninstallDriversAction},
    {restartServiceGiven, restartServiceAction},     {installServiceGiven, installServiceAction},
    {uninstallServiceGiven, uninstallServiceAction}, {extractDriversGiven, extractDriversAction},
};
} // namespace

bool LocalApplication::runOneShotAction()
{
    for (const auto& action : kOneShotActions) {
        if (!action.given(*this))
            continue;
        if (programServices)
            action.run(*this, *programServices);
        else
            startupState.exitCode = StartupState::kExitFailed;
        return true;
    }
    if (!controlCommand.empty()) {
        runControlCommand();
        return true;
    }
    return false;
}

namespace {
// The request of "-t -": one line of standard input, so that a password
// need not stand in the process list. False when no line can be read.
bool readRequestLine(wxString& request)
{
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (line.empty() && c == EOF)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    request = wxString::FromUTF8(line.c_str(), line.size());
    return true;
}
} // namespace

void LocalApplication::runControlCommand()
{
    wxString reply;
    wxString error;
    wxString request = controlCommand;
    if (request == "-" && !readRequestLine(request)) {
        responseOutputter("ERROR: No command on the standard input");
        startupState.exitCode = StartupState::kExitError;
        return;
    }
    if (!programServices || !programServices->sendIPCRequest(request, reply, error)) {
        responseOutputter(error);
        startupState.exitCode = StartupState::kExitError;
        return;
    }
    responseOutputter(reply);
    if (const int32_t code = StartupState::exitCodeOfReply(reply.utf8_str().data()))
        startupState.exitCode = code;
}

void LocalApplication::responseOutputter(const wxString& text)
{
    if (!redirectFile.empty()) {
        // The first output of the process starts the file afresh; later
        // ones are added, so that no line replaces an earlier one.
        wxFile file;
        bool opened = redirectStarted ? file.Open(redirectFile, wxFile::write_append) : file.Create(redirectFile, true);
        if (opened && file.Write(text + "\r\n", wxConvUTF8)) {
            redirectStarted = true;
            return;
        }
        wxLogInfo("%s", text);
        return;
    }
    if (isService) {
        wxLogInfo("%s", text);
        return;
    }
    platform::WindowsVersion version = platform::windowsVersion();
    if (version.ntFamily && version.major >= 10) {
        writeConsole(text);
        return;
    }
    platform::ParentConsole::writeError(text.utf8_string());
}

void LocalApplication::writeConsole(const wxString& text)
{
    std::string utf8 = text.utf8_string();
    if (!platform::ParentConsole::attach()) {
        platform::ParentConsole::writeError(utf8);
        return;
    }
    if (!platform::ParentConsole::writeLine(utf8))
        platform::ParentConsole::writeError(utf8);
    platform::ParentConsole::detach();
}
