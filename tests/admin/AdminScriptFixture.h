#pragma once
// The administration dialog's script interface under test: the test layout's
// "mainDialog" (one control of each kind) over a frame standing for the
// main window, a channel that records what the script asks of it, and a
// real engine with the interface registered, as the dialog sets them up.

#include "admin/interface/AdminChannel.h"
#include "admin/interface/ScriptInterface.h"
#include "script/Engine.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/xrc/xmlres.h>

#include <memory>
#include <string>
#include <vector>

namespace admin_test {

class RecordingChannel : public AdminChannel {
public:
    void remoteExec(const std::string& a, const std::string& b, const std::string& c) override
    {
        calls.push_back("exec3(" + a + "," + b + "," + c + ")");
    }
    void remoteExec2(const std::string& a, const std::string& b) override
    {
        calls.push_back("exec2(" + a + "," + b + ")");
    }
    void remoteExec1(const std::string& a) override { calls.push_back("exec1(" + a + ")"); }
    std::string getAdminPassword() override { return password; }
    void setAdminPassword(const std::string& newPassword) override
    {
        calls.push_back("password(" + newPassword + ")");
        password = newPassword;
    }
    bool isMR3040() override
    {
        calls.push_back("isMR3040");
        return false;
    }

    std::vector<std::string> calls;
    std::string password = "old secret";
};

inline const char* const kServerName = "Hub Seven";

class AdminScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        layout = testing_support::sourcePath("tests/admin/AdminTestLayout.xrc");
        ASSERT_TRUE(wxXmlResource::Get()->Load(layout));
        frame = new wxFrame(nullptr, wxID_ANY, "main window");
        dialog = std::make_unique<wxDialog>();
        ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(dialog.get(), frame, "mainDialog"));
        scriptInterface = std::make_unique<ScriptInterface>(*dialog, kServerName, channel);
        engine = std::make_unique<script::Engine>();
        scriptInterface->registerOn(*engine);
    }

    void TearDown() override
    {
        // The engine goes first: its functions hold the interface's parts.
        engine.reset();
        scriptInterface.reset();
        dialog.reset();
        if (frame)
            frame->Destroy();
        wxXmlResource::Get()->Unload(layout);
        testing_support::pumpPosted();
    }

    // The script's value as text.
    // Each evaluation is a run of its own, as each of the dialog's callbacks.
    std::string eval(const std::string& text)
    {
        scriptInterface->startRun();
        return engine->toString(engine->eval(text));
    }
    // The text of the error the script raises, "" when it raises none.
    std::string errorOf(const std::string& text)
    {
        try {
            scriptInterface->startRun();
            engine->eval(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return std::string();
    }
    template <class Control>
    Control* control(const char* name)
    {
        return dynamic_cast<Control*>(wxWindow::FindWindowByName(name, dialog.get()));
    }

    struct Case {
        std::string script;
        std::string expected;
    };
    void expectAll(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
            EXPECT_EQ(c.expected, eval(c.script)) << c.script;
    }

    std::string layout;
    wxFrame* frame = nullptr;
    RecordingChannel channel;
    std::unique_ptr<wxDialog> dialog;
    std::unique_ptr<ScriptInterface> scriptInterface;
    std::unique_ptr<script::Engine> engine;
};

} // namespace admin_test
