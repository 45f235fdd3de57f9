#pragma once
// Drives a dialog that a controller runs modally inside its constructor:
// the steps run inside that dialog's own modal loop (so its timers and the
// thread events it follows keep being delivered), with the dialog at hand.
// Once the steps return, a dialog still open is a test failure and is ended,
// so a test never hangs in a modal loop.
//
//   DialogDriver driver([&](wxDialog& dialog) { ... click ... });
//   SomeController controller(parent, ...);   // returns once it has ended
//   EXPECT_TRUE(driver.ran());
//
// A prompt that a step opens is answered with wxTEST_DIALOG around the step,
// for text prompts with ExpectTextEntry.

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/testing.h>
#include <wx/textdlg.h>

#include <functional>
#include <vector>

class wxButton;
class wxWindow;

namespace testing_support {

class DialogDriver : public wxModalDialogHook {
public:
    using Steps = std::function<void(wxDialog& dialog)>;
    explicit DialogDriver(Steps steps);
    ~DialogDriver() override;
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // The steps ran on a shown dialog.
    bool ran() const { return finished; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override { }

private:
    Steps steps;
    bool armed = true;
    bool finished = false;
};

// Answers the message boxes shown while it lives (also those a controller
// asks after its own dialog has ended), in order, with these button ids; a
// box beyond them is answered wxID_NO and counted, so that none waits for a
// person. Other dialogs pass.
class MessageBoxAnswers : public wxModalDialogHook {
public:
    explicit MessageBoxAnswers(std::vector<int> ids = {});
    ~MessageBoxAnswers() override;
    MessageBoxAnswers(const MessageBoxAnswers&) = delete;
    MessageBoxAnswers& operator=(const MessageBoxAnswers&) = delete;

    // Boxes shown so far, and their texts.
    std::size_t shown() const { return texts.size(); }
    std::vector<wxString> texts;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override { }

private:
    std::vector<int> ids;
};

// Answers a text prompt with this text and button.
class ExpectTextEntry : public wxExpectModalBase<wxTextEntryDialog, ExpectTextEntry> {
public:
    explicit ExpectTextEntry(const wxString& text, int id = wxID_OK) : text(text), id(id) { }

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        dialog->SetValue(text);
        return id;
    }

private:
    wxString text;
    int id;
};

// Clicks, as the user would: the command event from the control itself.
void clickButton(wxWindow& dialog, const char* name);
void clickButtonId(wxWindow& dialog, int id);
void clickLink(wxWindow& dialog, const char* name);
void clickCheckBox(wxWindow& dialog, const char* name);
// A key press that reaches the dialog's key hook first.
void pressKey(wxWindow& dialog, int keyCode);
// The rows of a list box of the dialog, top to bottom.
std::vector<wxString> listRows(wxWindow& dialog, const char* name = "listBox");

} // namespace testing_support
