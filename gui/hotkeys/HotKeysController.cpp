/*
 * Lets the user pick one hot key to use a device and one to stop using it, in a modal dialog run
 * from the constructor. The stored entries of all devices are loaded into entries, the two lists
 * offer the combinations none of them holds, and the device's own are added and selected. While
 * the dialog is open only the lists change; OK turns the selections back into entries, stores the
 * whole list and posts that it changed. Cancel leaves the configuration untouched.
 */
#include "gui/hotkeys/HotKeysController.h"

#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/dialogs/DialogSupport.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

namespace {
constexpr const char* kHotKeysLayout = "hotKeysDialog";
// The same bit as "CTRL" in the modifier table, so the offered texts parse back to this value.
constexpr int kControlFlag = 2;
constexpr int kDigitZero = 48;
} // namespace

HotKeysController::HotKeysController(wxWindow* parent, Application* application, const wxString& deviceText,
                                     const wxString& serverSerial, uint32_t address)
    : parent(parent), application(application), server(serverSerial), address(address)
{
    if (!loadLayout())
        return;
    // The lists are filled before their events are bound, so the handlers see only the user's
    // choices.
    fillChoices();
    dialog.Bind(wxEVT_BUTTON, &HotKeysController::handleOkButtonClick, this, XRCID("okButton"));
    dialog.Bind(wxEVT_BUTTON, &HotKeysController::handleCancelButtonClick, this, XRCID("cancelButton"));
    dialog_support::pressOnEscape(dialog, "cancelButton");
    useChoice->Bind(wxEVT_CHOICE, &HotKeysController::handleUseChoiceSelected, this);
    stopUsingChoice->Bind(wxEVT_CHOICE, &HotKeysController::handleStopUsingChoiceSelected, this);
    dialog.SetTitle(translate("HOTKEYS_DIALOG_TITLE") + " (" + deviceText + ")");
    dialog_support::keepLayoutSize(dialog, kHotKeysLayout);
    dialog.Centre(wxBOTH);
    dialog.ShowModal();
}

HotKeysController::~HotKeysController() = default;

// A layout that does not load, or lacks a control, leaves nothing to show.
bool HotKeysController::loadLayout()
{
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, kHotKeysLayout)) {
        wxLogError("The hot-keys dialog's layout could not be loaded");
        return false;
    }
    useChoice = XRCCTRL(dialog, "useChoice", wxChoice);
    stopUsingChoice = XRCCTRL(dialog, "stopUsingChoice", wxChoice);
    if (!useChoice || !stopUsingChoice) {
        wxLogError("The hot-keys dialog's layout lacks its lists");
        return false;
    }
    return true;
}

wxString HotKeysController::noneText() const
{
    return translate("HOTKEYS_NONE");
}

// Keeps the entries of other devices as well: they mark combinations as held, and storeHotKeys
// writes the full list back.
void HotKeysController::loadHotKeys()
{
    for (const HotKeyEntry& entry : readHotKeyEntries(application->read(cfg::HotKeys)))
        entries.push_back(entry);
}

// The order matters: the entries decide which combinations are free, and the device's own, left
// out as held, are then put back by selectDeviceEntry.
void HotKeysController::fillChoices()
{
    loadHotKeys();
    fillKeyChoice(useChoice, stopUsingChoice);
    selectDeviceEntry(true, useChoice);
    selectDeviceEntry(false, stopUsingChoice);
}

void HotKeysController::fillKeyChoice(wxChoice* useList, wxChoice* stopUsingList)
{
    useList->Append(noneText());
    stopUsingList->Append(noneText());
    // Offers CTRL with a digit when no entry of any device or kind holds it. A stored entry with
    // modifiers 2 and key code 51 removes "CTRL+3" from both lists.
    for (unsigned d = 0; d <= 9; ++d) {
        bool held = false;
        for (const HotKeyEntry& e : entries)
            held = held || (e.modifiers == kControlFlag && e.keyCode == kDigitZero + static_cast<int>(d));
        if (held)
            continue;
        const wxString text = wxString::Format("%s+%u", formatHotKeyModifiers(kControlFlag), d);
        useList->Append(text);
        stopUsingList->Append(text);
    }
}

// The device's combination is appended to its own list only, so it cannot be picked for the other
// kind.
void HotKeysController::selectDeviceEntry(bool use, wxChoice* list)
{
    const HotKeyEntry* entry = deviceEntry(use);
    if (!entry) {
        list->SetStringSelection(noneText());
        return;
    }
    const wxString text = formatHotKey(static_cast<unsigned>(entry->modifiers), entry->keyCode);
    list->Append(text);
    list->SetStringSelection(text);
}

// Returns the first match, or null without one. The pointer leads into the entries vector and is
// valid only until that vector grows or shrinks.
HotKeysController::HotKeyEntry* HotKeysController::deviceEntry(bool use)
{
    for (HotKeyEntry& e : entries)
        if (e.use == use && e.server == server && e.address == address)
            return &e;
    return nullptr;
}

void HotKeysController::handleOkButtonClick(wxCommandEvent&)
{
    saveSelection();
    dialog.EndModal(wxID_OK);
}

void HotKeysController::handleCancelButtonClick(wxCommandEvent&)
{
    dialog.EndModal(wxID_CANCEL);
}

void HotKeysController::handleUseChoiceSelected(wxCommandEvent&)
{
    moveBetweenLists(useChoice, stopUsingChoice, takenFromStopUsing);
}

void HotKeysController::handleStopUsingChoiceSelected(wxCommandEvent&)
{
    moveBetweenLists(stopUsingChoice, useChoice, takenFromUse);
}

// One combination never serves both kinds: what is chosen in one list
// leaves the other, and comes back there when something else is chosen.
void HotKeysController::moveBetweenLists(wxChoice* chosenIn, wxChoice* other, wxString& takenFromOther)
{
    // Puts the previously taken text back before taking a new one. Choosing "CTRL+3" and then
    // "CTRL+5" returns "CTRL+3" to the end of the other list and removes "CTRL+5" from it.
    if (!takenFromOther.empty()) {
        if (other->FindString(takenFromOther, true) == wxNOT_FOUND)
            other->Append(takenFromOther);
        takenFromOther.clear();
    }
    const wxString selected = chosenIn->GetStringSelection();
    if (selected == noneText())
        return;
    const int index = other->FindString(selected, true);
    if (index == wxNOT_FOUND)
        return;
    // Falls back to the none text first, so that the deletion does not leave the other list
    // without a selection, which updateEntries would not read as none.
    if (other->GetSelection() == index)
        other->SetStringSelection(noneText());
    other->Delete(static_cast<unsigned>(other->FindString(selected, true)));
    takenFromOther = selected;
}

void HotKeysController::saveSelection()
{
    // A serial holding a "," would shift every later field of the stored list.
    if (!serialFitsHotKeyEntry(server)) {
        wxLogMessage("Hot keys are not stored for server %s: its serial holds a \",\"", server);
        return;
    }
    updateEntries(true, useChoice->GetStringSelection());
    updateEntries(false, stopUsingChoice->GetStringSelection());
    storeHotKeys();
}

// Text other than none changes the device's entry or adds one; the none text removes it, or does
// nothing if there is none.
void HotKeysController::updateEntries(bool use, const wxString& text)
{
    HotKeyEntry* entry = deviceEntry(use);
    if (text == noneText()) {
        // The pointer difference gives the entry's index. The erase invalidates the pointer, so
        // the method returns without using it again.
        if (entry)
            entries.erase(entries.begin() + (entry - entries.data()));
        return;
    }
    // Reverses the text form: "CTRL+3" gives modifiers 2 and key code 51.
    const int modifiers = static_cast<int>(parseHotKeyModifiers(text));
    const int keyCode = parseKeyCode(text);
    if (entry) {
        // Changing the entry in place keeps its position in the stored list.
        entry->modifiers = modifiers;
        entry->keyCode = keyCode;
        return;
    }
    entries.emplace_back(use, server, address, modifiers, keyCode);
}

// Writes before posting, so that whoever handles the event can already read the new list. Both
// happen on OK even when the selections are unchanged.
void HotKeysController::storeHotKeys()
{
    application->configWriteString(cfg::HotKeys.path, formatHotKeyEntries(entries));
    postEvent<EVT_ID_HOTKEYS_CHANGED>(appObject());
}
