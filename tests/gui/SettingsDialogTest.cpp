// The settings dialog against an in-memory configuration: what it shows,
// what Save writes (and when it writes nothing), the numbers raised to their
// minimums, the language kept when none is selected or shown as running
// when none is stored, the restart through the
// exit chain, and Restore Default Settings in both shapes.

#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/dialogs/SettingsDialogController.h"
#include "payloads/AppExitRequestPayload.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/contract/InMemoryApplication.h"
#include "tests/support/gui/DialogDriver.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <climits>
#include <map>

using namespace testing_support;

namespace {

// The service GUI's side of the application: what it sent to the service.
class ServiceSide : public InMemoryApplication {
public:
    // Stands in for a service that accepts every request, so the dialog's path after a successful
    // reply can be tested and the requests checked afterwards.
    bool sendServiceRequest(const wxString& request, wxString& reply) override
    {
        requests.push_back(request);
        reply = "OK";
        return true;
    }
    std::vector<wxString> requests;
};

// Gives null when the name is missing from the layout or belongs to another kind of control. The
// tests dereference the result directly, so renaming a control in the layout stops them here.
wxTextCtrl* text(wxDialog& dialog, const char* name)
{
    return dynamic_cast<wxTextCtrl*>(dialog.FindWindow(XRCID(name)));
}

wxChoice* languages(wxDialog& dialog)
{
    return dynamic_cast<wxChoice*>(dialog.FindWindow(XRCID("languageChoice")));
}

// Holds the application, the recorder and the outcome of the latest run. A test can point app at
// another application before run(). A copied Fixture would still point at the ownApp of its
// source, so it is used in place.
struct Fixture {
    InMemoryApplication ownApp;
    InMemoryApplication* app = &ownApp;
    EventRecorder recorder;

    // Runs the dialog; its questions are answered with the ids in order.
    bool run(const DialogDriver::Steps& steps, std::vector<int> answers = {})
    {
        // The answers and the driver must exist before the controller, whose constructor shows the
        // dialog and returns once it has closed. Created later, they would find no dialog left to
        // act on.
        MessageBoxAnswers boxes(std::move(answers));
        DialogDriver driver(steps);
        SettingsDialogController controller(nullptr, app);
        // The exit request is a posted event; it has to be delivered before the recorder is asked
        // for it.
        pumpPending();
        // Replaced at each run, so after two runs only the questions of the second are left.
        questions = boxes.texts;
        // The tests assert this, because the checks inside the steps would otherwise pass
        // unnoticed if the steps had never been carried out.
        return driver.ran();
    }

    std::vector<wxString> questions;

    // Keeps the last value for each key and loses the order, so a test of the order reads
    // app->writes itself. Writes to an application shared by several fixtures add up here.
    std::map<wxString, wxString> written() const
    {
        std::map<wxString, wxString> out;
        for (const auto& w : app->writes)
            out[w.key] = w.value;
        return out;
    }

    // False without an exit request, and also for one that would ask about devices in use: after a
    // confirmed restart no second question may hold up the exit. Whether the client comes back is
    // told by the application's flags, which the tests check separately.
    bool restartRequested() const
    {
        const wxThreadEvent* exit = recorder.last(EVT_ID_APP_EXIT_REQUEST);
        AppExitRequestPayload request;
        return exit && readEvent<EVT_ID_APP_EXIT_REQUEST>(*exit, request) && !request.askIfDevicesInUse;
    }
};

} // namespace

TEST(SettingsNumbers, ParsedAndRaisedToTheirMinimums)
{
    // LONG_MIN as the minimum switches the raising off and shows the bare parse: "abc" gives 0,
    // "12abc" its leading 12, and 99999999999 is cut to INT_MAX. With a real minimum the larger
    // value wins, so "5" against 10 gives 10 and "-3" against 2 gives 2.
    struct Case {
        const char* text;
        long minimum;
        int written;
    } cases[] = {
        {"", 2, 2},
        {"5", 10, 10},
        {"0", 2, 2},
        {"-3", 2, 2},
        {"03", 2, 3},
        {"abc", LONG_MIN, 0},
        {"12abc", LONG_MIN, 12},
        {"-50", LONG_MIN, -50},
        {"99999999999", LONG_MIN, INT_MAX},
        {" 7", 1, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsDialogController::numberToWrite(c.text, c.minimum), c.written) << c.text;
}

TEST(SettingsDialog, ShowsTheStoredValuesAndSavesNothingUnchanged)
{
    Fixture f;
    f.app->values["/Transport/PingInterval"] = "5";
    f.app->values["/General/Language"] = "FR-FR";
    f.app->values["/General/QualifyByName"] = "1"; // the application's flag wins
    // Both check boxes follow the application's flags. The name flag is left off, so its box stays
    // empty despite the stored "1", while this one is ticked without any stored value.
    f.app->qualifyByInterface = true;
    ASSERT_TRUE(f.run([&](wxDialog& dialog) {
        EXPECT_EQ(text(dialog, "serverPingPeriodTextCtrl")->GetValue(), "5");
        // From here to the lookup period nothing is stored, so the fields show the defaults.
        EXPECT_EQ(text(dialog, "serverPingTimeoutTextCtrl")->GetValue(), "10");
        EXPECT_EQ(text(dialog, "compressionThresholdTextCtrl")->GetValue(), "384");
        EXPECT_EQ(text(dialog, "settingsAutoUseDelayTextCtrl")->GetValue(), "0");
        EXPECT_EQ(text(dialog, "settingsAutoUseRetryDelayTextCtrl")->GetValue(), "2");
        EXPECT_EQ(text(dialog, "settingsLookupPeriodTextCtrl")->GetValue(), "30");
        EXPECT_EQ(languages(dialog)->GetCount(), 7u);
        EXPECT_EQ(languages(dialog)->GetStringSelection(), "French");
        EXPECT_FALSE(dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("autoUseQualifyNameCheckBox")))->GetValue());
        EXPECT_TRUE(dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("autoUseQualifyInterfaceCheckBox")))->GetValue());
        // Taken before Save, since that click closes the dialog.
        EXPECT_FALSE(saveScreenshot("settings", &dialog).empty());
        clickButton(dialog, "settingsSaveButton");
    }));
    // Saving unchanged values just closes the dialog: no question, no write and no restart.
    EXPECT_TRUE(f.questions.empty());
    EXPECT_TRUE(f.app->writes.empty());
    EXPECT_EQ(f.recorder.count(EVT_ID_APP_EXIT_REQUEST), 0u);
    EXPECT_FALSE(f.app->relaunchAfterExit);
}

TEST(SettingsDialog, SaveWithAChangeWritesEveryKeyAndRestarts)
{
    Fixture f;
    ASSERT_TRUE(f.run(
        [&](wxDialog& dialog) {
            // Two empty fields with different minimums: the period is written as 2, the timeout as
            // 1.
            text(dialog, "serverPingPeriodTextCtrl")->SetValue("");
            text(dialog, "serverPingTimeoutTextCtrl")->SetValue("");
            text(dialog, "settingsLookupPeriodTextCtrl")->SetValue("5");
            text(dialog, "settingsLookupWaitTextCtrl")->SetValue("0");
            text(dialog, "settingsLookupResolutionTextCtrl")->SetValue("-3");
            text(dialog, "compressionThresholdTextCtrl")->SetValue("12abc");
            text(dialog, "settingsAutoUseDelayTextCtrl")->SetValue("7");
            clickButton(dialog, "settingsSaveButton");
        },
        {wxID_YES}));
    // Seven fields were edited, but one change is enough to write the whole table. The size is
    // asserted first because the loop below indexes the writes by table position.
    ASSERT_EQ(f.app->writes.size(), SettingsDialogController::kSettingCount);
    for (size_t i = 0; i < SettingsDialogController::kSettingCount; ++i)
        EXPECT_EQ(f.app->writes[i].key, SettingsDialogController::kSettings[i].key) << "written in table order";
    const auto w = f.written();
    EXPECT_EQ(w.at("/Transport/PingInterval"), "2");
    EXPECT_EQ(w.at("/Transport/PingTimeout"), "1");
    EXPECT_EQ(w.at("/General/AutoRefreshLookupPeriod"), "10");
    EXPECT_EQ(w.at("/General/BonjourLookupTimeout"), "2");
    EXPECT_EQ(w.at("/General/BonjourResolverTimeout"), "2");
    EXPECT_EQ(w.at("/Transport/CompressionLimit"), "12");
    EXPECT_EQ(w.at("/General/AutoUseDelaySec"), "7");
    EXPECT_EQ(w.at("/General/QualifyByName"), "0");
    // None stored: the language the tests run in, not the configuration's
    // Chinese default, which would switch a client running in English to
    // Chinese at the restart.
    EXPECT_EQ(w.at("/General/Language"), "EN-US");
    ASSERT_EQ(f.questions.size(), 1u);
    EXPECT_EQ(f.questions[0], "Save these settings and restart the client?");
    EXPECT_TRUE(f.app->relaunchAfterExit);
    // The configuration must survive this restart, or the values just written would be lost; only
    // the return to defaults deletes it.
    EXPECT_FALSE(f.app->deleteConfigOnExit);
    EXPECT_TRUE(f.restartRequested());
}

TEST(SettingsDialog, LanguageAloneOrAnsweredNo)
{
    {
        Fixture f;
        ASSERT_TRUE(f.run(
            [&](wxDialog& dialog) {
                // Entry 4 is German. Selecting it from code sends no event, so Save has to notice
                // the change by reading the control.
                languages(dialog)->SetSelection(4);
                clickButton(dialog, "settingsSaveButton");
            },
            {wxID_YES}));
        EXPECT_EQ(f.app->writes.size(), SettingsDialogController::kSettingCount);
        EXPECT_EQ(f.written().at("/General/Language"), "DE-DE");
    }
    {
        Fixture f;
        ASSERT_TRUE(f.run(
            [&](wxDialog& dialog) {
                languages(dialog)->SetSelection(0);
                clickButton(dialog, "settingsSaveButton");
            },
            {wxID_NO}));
        // No leaves everything as it was, including the flag that would start the client again.
        EXPECT_TRUE(f.app->writes.empty());
        EXPECT_EQ(f.recorder.count(EVT_ID_APP_EXIT_REQUEST), 0u);
        EXPECT_FALSE(f.app->relaunchAfterExit);
    }
}

// A stored code in another case selects no entry; saving another change
// keeps that code instead of writing none.
TEST(SettingsDialog, NoLanguageSelectedKeepsTheStoredCode)
{
    Fixture f;
    f.app->values["/General/Language"] = "en-us";
    ASSERT_TRUE(f.run(
        [&](wxDialog& dialog) {
            // Codes are compared with their letter case, so "en-us" does not select the entry for
            // "EN-US".
            EXPECT_EQ(languages(dialog)->GetSelection(), wxNOT_FOUND);
            // Without some other change Save would write nothing, and the kept code could not be
            // observed.
            text(dialog, "serverPingPeriodTextCtrl")->SetValue("4");
            clickButton(dialog, "settingsSaveButton");
        },
        {wxID_YES}));
    EXPECT_EQ(f.written().at("/General/Language"), "en-us");
    EXPECT_EQ(f.written().at("/Transport/PingInterval"), "4");
}

// Never chosen, the language is the one the client runs in (taken from the
// locale or the command line), not the configuration's default ("ZH-CN"),
// which would switch the client to Chinese when another setting is saved:
// saving keeps the running language.
TEST(SettingsDialog, WithNoLanguageStoredTheRunningOneIsShownAndKept)
{
    const std::pair<const char*, const char*> running[] = {{"EN-US", "English"}, {"DE-DE", "German"}};
    for (const auto& [code, entry] : running) {
        // The language is set for the whole process, so it must be in place before the dialog
        // opens. It is put back after the loop because other tests expect "EN-US".
        setLanguage(code);
        Fixture f;
        // Filled inside the steps, as the dialog no longer exists once run() has returned.
        wxString shown;
        ASSERT_TRUE(f.run(
            [&](wxDialog& dialog) {
                shown = languages(dialog)->GetStringSelection();
                text(dialog, "serverPingPeriodTextCtrl")->SetValue("4");
                clickButton(dialog, "settingsSaveButton");
            },
            {wxID_YES}));
        EXPECT_EQ(shown, entry) << code;
        EXPECT_EQ(f.written().at("/General/Language"), code);
    }
    setLanguage("EN-US");
}

TEST(SettingsDialog, CancelAndTheCertificatePickerWriteNothing)
{
    Fixture f;
    f.app->values["/General/SSLCAFile"] = "/etc/ca.pem";
    ASSERT_TRUE(f.run([&](wxDialog& dialog) {
        // The file dialog is given a path but closed with Cancel, so the field must keep its old
        // value rather than take the path.
        wxTEST_DIALOG(clickButton(dialog, "caAuthFileButton"),
                      wxExpectModal<wxFileDialog>("/tmp/other.pem", wxID_CANCEL));
        EXPECT_EQ(text(dialog, "caAuthFileTextCtrl")->GetValue(), "/etc/ca.pem");
        // A pending edit, to show that Cancel drops it without asking.
        text(dialog, "serverPingPeriodTextCtrl")->SetValue("8");
        clickButton(dialog, "settingsCancelButton");
    }));
    EXPECT_TRUE(f.questions.empty());
    EXPECT_TRUE(f.app->writes.empty());
}

TEST(SettingsDialog, RestoreDefaultsInTheTrayShape)
{
    Fixture f;
    bool stayedOpen = false;
    ASSERT_TRUE(f.run(
        [&](wxDialog& dialog) {
            text(dialog, "serverPingPeriodTextCtrl")->SetValue("9");
            clickButton(dialog, "settingsDefaultsButton");
            // Read between the two clicks: the first question is answered No and must leave the
            // dialog open, the second Yes and closes it.
            stayedOpen = dialog.IsModal();
            EXPECT_EQ(text(dialog, "serverPingPeriodTextCtrl")->GetValue(), "9") << "edits kept after No";
            clickButton(dialog, "settingsDefaultsButton");
        },
        {wxID_NO, wxID_YES}));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(f.questions.size(), 2u);
    EXPECT_TRUE(f.app->writes.empty()) << "the edits of the other tabs are dropped";
    EXPECT_TRUE(f.app->relaunchAfterExit);
    // The defaults come back by deleting the configuration at the exit, so no setting is written
    // now.
    EXPECT_TRUE(f.app->deleteConfigOnExit);
    EXPECT_TRUE(f.restartRequested());
}

TEST(SettingsDialog, TheServiceGuiRestartsTheService)
{
    // Shared by both blocks below, so its flags, writes and requests carry over from the first to
    // the second.
    ServiceSide service;
    service.serviceGuiMark = true;
    {
        Fixture f;
        f.app = &service;
        ASSERT_TRUE(f.run(
            [&](wxDialog& dialog) {
                text(dialog, "serverPingTimeoutTextCtrl")->SetValue("20");
                clickButton(dialog, "settingsSaveButton");
            },
            {wxID_YES}));
        EXPECT_TRUE(service.restartServiceAfterExit);
        // In the service GUI it is the service that restarts; the client's own relaunch flag must
        // stay off.
        EXPECT_FALSE(service.relaunchAfterExit);
        EXPECT_EQ(f.written().at("/Transport/PingTimeout"), "20");
        EXPECT_TRUE(f.restartRequested());
    }
    // Reset so that the check in the next block proves its own run and not this one.
    service.restartServiceAfterExit = false;
    {
        Fixture f;
        f.app = &service;
        ASSERT_TRUE(f.run([&](wxDialog& dialog) { clickButton(dialog, "settingsDefaultsButton"); }, {wxID_YES}));
        // Exactly one request across both blocks, so the Save before it sent none.
        EXPECT_EQ(service.requests, std::vector<wxString>{"DELETE_CONFIG_ON_EXIT"});
        EXPECT_TRUE(service.restartServiceAfterExit);
        EXPECT_FALSE(service.deleteConfigOnExit) << "the service erases its own configuration";
        EXPECT_TRUE(f.restartRequested());
    }
}

// A person who may not change the service: Save and the defaults are told
// (by the application, once) and ask nothing, write nothing and restart
// nothing.
TEST(SettingsDialog, ForAPersonWhoMayNotChangeTheServiceNothingIsWrittenOrRestarted)
{
    ServiceSide service;
    service.serviceGuiMark = true;
    // Makes the application refuse changes to the service; each refusal is counted.
    service.administrator = false;
    Fixture f;
    f.app = &service;
    ASSERT_TRUE(f.run([&](wxDialog& dialog) {
        text(dialog, "serverPingTimeoutTextCtrl")->SetValue("20");
        clickButton(dialog, "settingsSaveButton");
    }));
    // The dialog stays open after the refusal, for the person to cancel.
    ASSERT_TRUE(f.run([&](wxDialog& dialog) {
        clickButton(dialog, "settingsDefaultsButton");
        EXPECT_TRUE(dialog.IsModal());
        clickButton(dialog, "settingsCancelButton");
    }));
    // One refusal for Save and one for the defaults, so neither click reports it twice.
    EXPECT_EQ(service.refusals, 2);
    EXPECT_TRUE(f.questions.empty());
    EXPECT_TRUE(service.writes.empty());
    EXPECT_TRUE(service.requests.empty());
    EXPECT_FALSE(service.restartServiceAfterExit);
    EXPECT_FALSE(f.restartRequested());
}
