/*
 * Runs a modal settings dialog entirely from the constructor: it loads the layout, finds the
 * controls, reads the values through the Application, shows them, binds the buttons and waits in
 * ShowModal. kSettings, shown and controls share one index, so entry i of each belongs to the same
 * setting. Values travel as text: readSettings fills shown, showSettings puts it into the
 * controls, currentValues takes it back out, and saveSettings compares the two before writing.
 * Both Save and Restore Default Settings end in requestRestart, after setting flags on the
 * Application that tell how to come back.
 */
#include "gui/dialogs/SettingsDialogController.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/dialogs/DialogSupport.h"
#include "payloads/AppExitRequestPayload.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <climits>

using namespace dialog_support;

namespace {
constexpr const char* kSettingsLayout = "settingsDialog";
// No long lies below LONG_MIN, so numberToWrite leaves a value with this minimum unchanged.
constexpr long kNoMinimum = LONG_MIN;
constexpr const char* kDeleteConfigRequest = "DELETE_CONFIG_ON_EXIT";

using Kind = SettingsDialogController::Kind;

// readSettings and currentValues both use this form, so an untouched check box compares equal, and
// writeSetting only has to test for "1".
wxString flagText(bool flag)
{
    return flag ? "1" : "0";
}

// Int and Long differ in how they are read and formatted; writing treats them alike, through
// numberToWrite.
bool isNumber(Kind kind)
{
    return kind == Kind::Int || kind == Kind::Long;
}

bool isFlag(Kind kind)
{
    return kind == Kind::QualifyByName || kind == Kind::QualifyByInterface;
}
} // namespace

// The columns are key, control name, kind, text default, number default and minimum. Flag and
// language rows carry placeholder defaults that readSettings does not use. A row fewer than
// kSettingCount would still compile and leave null names at the end, so change the count together
// with the table. The minimum acts on writing only: a ping interval typed as "1" is written as 2.
const std::array<SettingsDialogController::Setting, SettingsDialogController::kSettingCount>
    SettingsDialogController::kSettings{{
        {cfg::SSLClientCert.path, "clientCertFileTextCtrl", Kind::Text, cfg::SSLClientCert.def, 0, kNoMinimum},
        {cfg::SSLCAFile.path, "caAuthFileTextCtrl", Kind::Text, cfg::SSLCAFile.def, 0, kNoMinimum},
        {cfg::QualifyByName.path, "autoUseQualifyNameCheckBox", Kind::QualifyByName, "", 0, kNoMinimum},
        {cfg::QualifyByInterface.path, "autoUseQualifyInterfaceCheckBox", Kind::QualifyByInterface, "", 0, kNoMinimum},
        {cfg::AutoUseDelaySec.path, "settingsAutoUseDelayTextCtrl", Kind::Text, cfg::AutoUseDelaySec.def, 0,
         kNoMinimum},
        {cfg::RetryAutoUseDelaySec.path, "settingsAutoUseRetryDelayTextCtrl", Kind::Text, cfg::RetryAutoUseDelaySec.def,
         0, kNoMinimum},
        {cfg::PingInterval.path, "serverPingPeriodTextCtrl", Kind::Int, "", cfg::PingInterval.def, 2},
        {cfg::PingTimeout.path, "serverPingTimeoutTextCtrl", Kind::Int, "", cfg::PingTimeout.def, 1},
        // The transport takes any 32-bit limit (a negative one switches
        // compression off), so only the 32-bit range holds it.
        {cfg::CompressionLimit.path, "compressionThresholdTextCtrl", Kind::Long, "", cfg::CompressionLimit.def,
         kNoMinimum},
        {cfg::AutoRefreshLookupPeriod.path, "settingsLookupPeriodTextCtrl", Kind::Long, "",
         cfg::AutoRefreshLookupPeriod.def, 10},
        {cfg::BonjourLookupTimeout.path, "settingsLookupWaitTextCtrl", Kind::Long, "", cfg::BonjourLookupTimeout.def,
         2},
        {cfg::BonjourResolverTimeout.path, "settingsLookupResolutionTextCtrl", Kind::Long, "",
         cfg::BonjourResolverTimeout.def, 2},
        {cfg::Language.path, "languageChoice", Kind::Language, "", 0, kNoMinimum},
    }};

// The position here is also the position in the choice: showSettings appends in this order and
// currentValues indexes back by the selection. The choice therefore has to start empty and keep
// the order of insertion.
const std::array<SettingsDialogController::LanguageEntry, 7> SettingsDialogController::kLanguages{{
    {"English", "EN-US"},
    {"Chinese", "ZH-CN"},
    {"French", "FR-FR"},
    {"Russian", "RU-RU"},
    {"German", "DE-DE"},
    {"Italian", "IT-IT"},
    {"Spanish-S.America", "ES-AR"},
}};

// Returns only once the dialog has closed and any saving is done, or at once when the layout or a
// control is absent.
SettingsDialogController::SettingsDialogController(wxWindow* parent, Application* application)
    : application(application)
{
    // The later steps use controls[i] without a null check, so nothing may run past a failed
    // findControls.
    if (!loadDialog(dialog, parent, kSettingsLayout) || !findControls())
        return;
    readSettings();
    showSettings();
    bindButtons();
    dialog.Centre(wxBOTH);
    // Saving happens after the modal loop has ended; the dialog is a member, so its controls can
    // still be read. Cancel and Restore Default Settings return other results and write nothing
    // here.
    if (dialog.ShowModal() == kResultSave)
        saveSettings();
}

SettingsDialogController::~SettingsDialogController() = default;

// With a minimum of 10, "25s" gives 25, while "5" and an empty text both give 10.
int SettingsDialogController::numberToWrite(const wxString& text, long minimum)
{
    const long value = leadingNumber(text);
    return static_cast<int>(value < minimum ? minimum : value);
}

// Looks for the control class that fits each kind. The static_casts in showSettings and
// currentValues rely on this match, so a new kind needs the same choice in all three places.
bool SettingsDialogController::findControls()
{
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const Setting& s = kSettings[i];
        if (isFlag(s.kind))
            controls[i] = findControl<wxCheckBox>(dialog, kSettingsLayout, s.control);
        else if (s.kind == Kind::Language)
            controls[i] = findControl<wxChoice>(dialog, kSettingsLayout, s.control);
        else
            controls[i] = findControl<wxTextCtrl>(dialog, kSettingsLayout, s.control);
        if (!controls[i])
            return false;
    }
    // The button pointers are not kept, because bindButtons works by name. Checking them here
    // stops the dialog from opening with a button that does nothing.
    const char* buttons[] = {"settingsSaveButton", "settingsCancelButton", "clientCertBrowseButton", "caAuthFileButton",
                             "settingsDefaultsButton"};
    for (const char* name : buttons)
        if (!findControl<wxButton>(dialog, kSettingsLayout, name))
            return false;
    return true;
}

// Fills shown, which serves twice: as the text to display and as the baseline that saveSettings
// compares against.
void SettingsDialogController::readSettings()
{
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const Setting& s = kSettings[i];
        switch (s.kind) {
        case Kind::QualifyByName:
            // The two flags come from the application's own members, not from the configuration
            // key, although writeSetting writes them under that key.
            shown[i] = flagText(application->qualifyByName);
            break;
        case Kind::QualifyByInterface:
            shown[i] = flagText(application->qualifyByInterface);
            break;
        case Kind::Int:
            // The table holds defaults as long, while "%d" takes an int, hence the cast; the Long
            // case keeps the type and uses "%ld".
            shown[i] = wxString::Format("%d", application->configReadInt(s.key, static_cast<int>(s.numberDefault)));
            break;
        case Kind::Long:
            shown[i] = wxString::Format("%ld", application->configReadLong(s.key, s.numberDefault));
            break;
        case Kind::Text:
            shown[i] = application->configReadString(s.key, s.textDefault);
            break;
        case Kind::Language:
            // Never chosen: the client runs in the language it took from
            // elsewhere (the locale, the command line), and that is the one
            // to show, so that saving another setting keeps it.
            shown[i] = application->configReadString(s.key, Language::process().currentLanguage());
            break;
        }
    }
}

// Needs shown to be filled and the controls to be found. It is meant to run once, since each run
// appends the languages again.
void SettingsDialogController::showSettings()
{
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const Kind kind = kSettings[i].kind;
        if (isFlag(kind)) {
            static_cast<wxCheckBox*>(controls[i])->SetValue(shown[i] == "1");
        } else if (kind == Kind::Language) {
            auto* choice = static_cast<wxChoice*>(controls[i]);
            for (const LanguageEntry& entry : kLanguages) {
                const int index = choice->Append(entry.display);
                // The match is exact, including case. A stored code that fits no entry selects
                // nothing here, and currentValues then falls back to shown.
                if (shown[i] == entry.code)
                    choice->SetSelection(index);
            }
        } else {
            static_cast<wxTextCtrl*>(controls[i])->SetValue(shown[i]);
        }
    }
}

void SettingsDialogController::bindButtons()
{
    using SD = SettingsDialogController;
    struct Row {
        const char* name;
        void (SD::*handler)(wxCommandEvent&);
    };
    const Row rows[] = {
        {"settingsSaveButton", &SD::handleSaveButtonClick},
        {"settingsCancelButton", &SD::handleCancelButtonClick},
        {"clientCertBrowseButton", &SD::handleClientCertBrowseButtonClick},
        {"caAuthFileButton", &SD::handleCaAuthFileButtonClick},
        {"settingsDefaultsButton", &SD::handleDefaultsButtonClick},
    };
    // Button events travel up from the button to the dialog, so binding there with the XRC id is
    // enough, and no button pointer is needed.
    for (const Row& row : rows)
        dialog.Bind(wxEVT_BUTTON, row.handler, this, XRCID(row.name));
    pressOnEscape(dialog, "settingsCancelButton");
}

// Must produce the same text forms as readSettings, or an untouched dialog would look changed.
std::array<wxString, SettingsDialogController::kSettingCount> SettingsDialogController::currentValues() const
{
    std::array<wxString, kSettingCount> values;
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        const Kind kind = kSettings[i].kind;
        if (isFlag(kind)) {
            values[i] = flagText(static_cast<wxCheckBox*>(controls[i])->GetValue());
        } else if (kind == Kind::Language) {
            // With no entry selected (a stored code none of them carries)
            // the stored code stays.
            const int selected = static_cast<wxChoice*>(controls[i])->GetSelection();
            // GetSelection gives -1 with nothing selected, so the sign is tested before the cast
            // to an unsigned index.
            values[i] = selected >= 0 && static_cast<std::size_t>(selected) < kLanguages.size()
                ? wxString(kLanguages[static_cast<std::size_t>(selected)].code)
                : shown[i];
        } else {
            values[i] = static_cast<wxTextCtrl*>(controls[i])->GetValue();
        }
    }
    return values;
}

// Goes from the cheapest test to the final step: compare, check rights, ask, write, mark the kind
// of restart, request the exit. Leaving at any of the first three changes nothing.
void SettingsDialogController::saveSettings()
{
    const std::array<wxString, kSettingCount> values = currentValues();
    // The comparison is on text, not on numbers: "05" in place of "5" counts as a change, though
    // both write 5.
    if (values == shown)
        return;
    // Nothing is written, and nothing restarts, for a person who may not.
    if (!application->confirmAdministrator())
        return;
    // The settings dialog has already closed, so answering No drops the edits.
    if (wxMessageBox(translate("SAVE_SETTINGS_RESTART_QUESTION"), kCaption, wxYES_NO | wxICON_QUESTION, nullptr) !=
        wxYES)
        return;
    // Writes the whole table, not just the changed rows. A stored number below its minimum is
    // therefore raised even when the user edited something else.
    for (std::size_t i = 0; i < kSettingCount; ++i)
        writeSetting(kSettings[i], values[i]);
    // The flag is set before the exit is requested, so that it is in place when the request is
    // handled.
    if (application->serviceGuiMark)
        application->restartServiceAfterExit = true;
    else
        application->relaunchAfterExit = true;
    requestRestart();
}

// Text and Language share the last branch, since a language value is already its code.
void SettingsDialogController::writeSetting(const Setting& setting, const wxString& value)
{
    if (isFlag(setting.kind))
        application->configWriteBool(setting.key, value == "1");
    else if (isNumber(setting.kind))
        application->configWriteInt(setting.key, numberToWrite(value, setting.minimum), true);
    else
        application->configWriteString(setting.key, value);
}

// Only posts the request and returns; the exit itself comes later, when the event is handled. The
// question about devices in use is switched off, as both callers have already asked the user.
void SettingsDialogController::requestRestart()
{
    AppExitRequestPayload request;
    request.askIfDevicesInUse = false;
    postEvent<EVT_ID_APP_EXIT_REQUEST>(appObject(), request);
}

// Saves nothing itself: the result makes the constructor call saveSettings once ShowModal returns.
void SettingsDialogController::handleSaveButtonClick(wxCommandEvent&)
{
    dialog.EndModal(kResultSave);
}

void SettingsDialogController::handleCancelButtonClick(wxCommandEvent&)
{
    dialog.EndModal(kResultCancel);
}

// Puts the chosen path into the text control only. It reaches the configuration through
// currentValues if the user then presses Save; cancelling the picker keeps the old text.
void SettingsDialogController::browseForCertificate(const char* control, const char* message, const char* wildcard)
{
    wxFileDialog picker(&dialog, message, wxString(), wxString(), wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (picker.ShowModal() == wxID_CANCEL)
        return;
    if (auto* text = findControl<wxTextCtrl>(dialog, kSettingsLayout, control))
        text->SetValue(picker.GetPath());
}

void SettingsDialogController::handleClientCertBrowseButtonClick(wxCommandEvent&)
{
    browseForCertificate("clientCertFileTextCtrl", "Certificate file", "Certificate files (*.pem)|*.pem");
}

void SettingsDialogController::handleCaAuthFileButtonClick(wxCommandEvent&)
{
    browseForCertificate("caAuthFileTextCtrl", "CA Certificate file", "CA Certificate files (*.pem)|*.pem");
}

// Unlike Save, this acts while the dialog is still open, so a refusal or a No returns to it with
// the edits intact.
void SettingsDialogController::handleDefaultsButtonClick(wxCommandEvent&)
{
    if (!application->confirmAdministrator())
        return;
    if (wxMessageBox(translate("CLEAR_SETTINGS_TO_DEFAULTS_QUESTION"), kCaption, wxYES_NO | wxICON_QUESTION, nullptr) !=
        wxYES)
        return;
    if (application->serviceGuiMark) {
        // The service erases its configuration when it stops for the restart.
        wxString ignored;
        application->sendServiceRequest(kDeleteConfigRequest, ignored);
        application->restartServiceAfterExit = true;
    } else {
        application->relaunchAfterExit = true;
        application->deleteConfigOnExit = true;
    }
    requestRestart();
    // A result other than kResultSave keeps the constructor from writing the shown values into a
    // configuration that is about to be erased.
    dialog.EndModal(kResultDefaults);
}
