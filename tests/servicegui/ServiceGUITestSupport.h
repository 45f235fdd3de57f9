#pragma once
// Helpers of the service GUI's tests: the recording pipe peer
// (tests/peers/piperecorder) on a root of its own, and a service GUI over
// the test's application object that records its notices and its end.

#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "contract/StartupState.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "servicegui/ServiceGUIApplication.h"
#include "pipe/WindowsIPCClient.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace service_gui_test {

// The peer answers from a script of "<prefix>\t<reply>[\t<times>]" lines and
// records each request as one line.
class RecorderPeer {
public:
    // On a root of its own, or on the given one.
    explicit RecorderPeer(const std::vector<std::string>& lines = {}, const std::string& onRoot = "")
    {
        initializeStartupState(kIpcPipeName);
        root = onRoot.empty() ? dir.file("platform") : onRoot;
        ::setenv("ZR_PLATFORM_ROOT", root.c_str(), 1);
        script(lines);
        std::ofstream(recordFile()).flush();
        process = std::make_unique<testing_support::BackgroundProcess>(
            std::vector<std::string>{testing_support::peerPath("piperecorder/zr-pipe-recorder"), "--root", root,
                                     "--script", dir.file("script.txt"), "--record", recordFile()},
            std::map<std::string, std::string>{}, dir.file("peer.out"));
        ready = testing_support::pumpUntil(
            [&] { return testing_support::readFileText(dir.file("peer.out")).rfind("READY ", 0) == 0; });
    }

    void script(const std::vector<std::string>& lines) const
    {
        std::ofstream out(dir.file("script.txt"), std::ios::trunc);
        for (const auto& line : lines)
            out << line << "\n";
    }
    // A file whose whole content a script line can answer with ("@path").
    std::string replyFile(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir.file(name), std::ios::trunc) << text;
        return "@" + dir.file(name);
    }
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::stringstream in(testing_support::readFileText(recordFile()));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    void clearRecord() const { std::ofstream(recordFile(), std::ios::trunc).flush(); }
    bool running() const { return process && process->running(); }

    bool ready = false;
    std::string root;
    std::string file(const std::string& name) const { return dir.file(name); }

private:
    std::string recordFile() const { return dir.file("record.txt"); }

    testing_support::TempDir dir;
    std::unique_ptr<testing_support::BackgroundProcess> process;
};

// The service GUI over the test's application object: its notices are kept,
// its relaunch only noted, and the end of its session counted.
class RecordingServiceGUI : public ServiceGUIApplication {
public:
    RecordingServiceGUI() : ServiceGUIApplication(appObject())
    {
        relauncher = [this](const wxString& parameters) {
            relaunches.push_back(parameters.utf8_string());
            return true;
        };
        endEventLoop = [this] { ++ended; };
    }
    void showNotice(const wxString& text, int32_t style) override
    {
        notices.push_back(text.utf8_string());
        styles.push_back(style);
    }

    std::vector<std::string> notices;
    std::vector<int32_t> styles;
    std::vector<std::string> relaunches;
    int ended = 0;
};

// What the application object received, as short texts:
// "C<id>:<state>" and "D<connection id>-<address>:<state>".
class EventRecorder {
public:
    // What was posted so far and has been delivered: the service GUI posts
    // its events as it parses a reply.
    std::vector<std::string> take()
    {
        EXPECT_TRUE(testing_support::pumpPosted());
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }
    std::vector<std::string> seen;
    std::vector<DeviceEvent> devices;

private:
    void connection(wxThreadEvent& event, const ConnectionEvent& c)
    {
        event.Skip();
        seen.push_back("C" + std::to_string(c.connectionId) + ":" + std::to_string(c.state));
    }
    void device(wxThreadEvent& event, const DeviceEvent& d)
    {
        event.Skip();
        seen.push_back("D" + std::to_string(d.connectionId) + "-" + std::to_string(d.address) + ":" +
                       std::to_string(d.state));
        devices.push_back(d);
    }
    void lost(wxThreadEvent& event, const MessageBoxEvent& box)
    {
        event.Skip();
        seen.push_back("LOST " + box.text.utf8_string());
    }
    void shown(wxThreadEvent& event, const MessageBoxEvent& box)
    {
        event.Skip();
        seen.push_back("BOX " + box.text.utf8_string());
    }

    // Last, so that nothing is delivered to a recorder partly taken apart.
    EventBindings bindings{this,
                           {onEvent<EVT_ID_CONNECTION_EVENT>(&EventRecorder::connection),
                            onEvent<EVT_ID_DEVICE_EVENT>(&EventRecorder::device),
                            onEvent<EVT_ID_SERVICE_LOST>(&EventRecorder::lost),
                            onEvent<EVT_ID_MESSAGE_BOX>(&EventRecorder::shown)}};
};

} // namespace service_gui_test
