#pragma once
// The hot-keys dialog of one device: a combination to use it and one to stop
// using it, chosen from Ctrl+0 to Ctrl+9 less those other devices hold; OK
// rewrites "/General/HotKeys" and asks the main window to register again.
// The constructor runs the dialog modally and returns when it has closed.

#include "gui/hotkeys/HotKeyEntry.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

class Application;
class wxChoice;
class wxWindow;

class HotKeysController : public wxEvtHandler {
public:
    using HotKeyEntry = ::HotKeyEntry;

    HotKeysController(wxWindow* parent, Application* application, const wxString& deviceText,
                      const wxString& serverSerial, uint32_t address);
    ~HotKeysController() override;

    // For the tests, which drive the dialog while it runs modally.
    wxDialog& dialogWindow() { return dialog; }

private:
    bool loadLayout();
    void loadHotKeys();
    void fillChoices();
    void fillKeyChoice(wxChoice* useList, wxChoice* stopUsingList);
    void selectDeviceEntry(bool use, wxChoice* list);
    void handleOkButtonClick(wxCommandEvent& event);
    void handleCancelButtonClick(wxCommandEvent& event);
    void handleUseChoiceSelected(wxCommandEvent& event);
    void handleStopUsingChoiceSelected(wxCommandEvent& event);
    void moveBetweenLists(wxChoice* chosenIn, wxChoice* other, wxString& takenFromOther);
    void saveSelection();
    void updateEntries(bool use, const wxString& text);
    void storeHotKeys();
    HotKeyEntry* deviceEntry(bool use);
    wxString noneText() const;

    wxDialog dialog;
    wxWindow* parent;
    Application* application;
    wxString takenFromStopUsing;
    wxString takenFromUse;
    wxString server;
    uint32_t address;
    std::vector<HotKeyEntry> entries;
    wxChoice* useChoice = nullptr;
    wxChoice* stopUsingChoice = nullptr;
};
