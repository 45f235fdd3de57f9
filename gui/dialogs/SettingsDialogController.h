#pragma once
// The advanced settings (thirteen keys on seven tabs), shown modally. Save
// with a change asks, writes every key and restarts the client through the
// exit chain so that each part picks its value up; Restore Default Settings
// erases the configuration at exit and restarts. The configuration is read
// and written only through the Application, so in the service GUI the
// service's settings are edited.

#include <wx/dialog.h>
#include <wx/string.h>

#include <array>
#include <cstddef>

class Application;

class SettingsDialogController {
public:
    // How each setting is read, compared and written.
    enum class Kind {
        Text,          // the text as typed
        QualifyByName, // check box showing the application's flag
        QualifyByInterface,
        Int,      // read as int, written raised to its minimum
        Long,     // read as long, written raised to its minimum
        Language, // the code of the selected language entry
    };
    struct Setting {
        const char* key;
        const char* control;
        Kind kind;
        const char* textDefault;
        long numberDefault;
        // Written values below it are raised to it; LONG_MIN for none.
        long minimum;
    };
    static constexpr std::size_t kSettingCount = 13;
    // In the order the settings are read, compared and written.
    static const std::array<Setting, kSettingCount> kSettings;

    struct LanguageEntry {
        const char* display;
        const char* code;
    };
    static const std::array<LanguageEntry, 7> kLanguages;

    // The modal results: Save, Cancel, Restore Default Settings.
    static constexpr int kResultSave = 1;
    static constexpr int kResultCancel = 0;
    static constexpr int kResultDefaults = 2;

    SettingsDialogController(wxWindow* parent, Application* application);
    ~SettingsDialogController();
    SettingsDialogController(const SettingsDialogController&) = delete;
    SettingsDialogController& operator=(const SettingsDialogController&) = delete;

    // The value written for a number text: its leading decimal number (0
    // without one, held to 32 bits) raised to the minimum.
    static int numberToWrite(const wxString& text, long minimum);

private:
    bool findControls();
    void readSettings();
    void showSettings();
    void bindButtons();
    // What the controls hold now, in table order.
    std::array<wxString, kSettingCount> currentValues() const;
    void saveSettings();
    void writeSetting(const Setting& setting, const wxString& value);
    void requestRestart();

    void handleSaveButtonClick(wxCommandEvent& event);
    void handleCancelButtonClick(wxCommandEvent& event);
    void handleClientCertBrowseButtonClick(wxCommandEvent& event);
    void handleCaAuthFileButtonClick(wxCommandEvent& event);
    void handleDefaultsButtonClick(wxCommandEvent& event);
    void browseForCertificate(const char* control, const char* message, const char* wildcard);

    Application* application;
    wxDialog dialog;
    // The values shown when the dialog opened, in table order (flags as "1"/"0").
    std::array<wxString, kSettingCount> shown;
    std::array<wxWindow*, kSettingCount> controls{};
};
