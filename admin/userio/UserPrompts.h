#pragma once
// What an administration script asks of the user: message boxes posted to
// the main window, a yes/no question, a text prompt, the file pickers (whose
// answers are the only files the script may then touch, see ChosenFiles)
// and a popup menu of the administration layout. The question, the prompt
// and the pickers name the server in their captions: the script is the
// server's, and a prompt of it must not pass for one of the client's own
// (a request for credentials above all).

#include <wx/string.h>

#include <string>

class ChosenFiles;
class wxWindow;

class UserPrompts {
public:
    UserPrompts(wxWindow& dialog, const wxString& serverName, ChosenFiles& chosen);

    // Texts in the system code page unless said otherwise.
    void errorMsgBox(const std::string& text);
    void infoMsgBox(const std::string& text);
    bool yesNoMsgBox(const std::string& question);
    // message, initial: UTF-8. The entered text after OK, else the initial text.
    std::string getTextInput(const std::string& message, const std::string& initial);
    // The chosen full path, or "" when cancelled.
    std::string selectFileForSave(const std::string& defaultFile, const std::string& wildcard);
    std::string selectFileForOpen(const std::string& wildcard);
    // menuName: UTF-8. The XRC name of the chosen item, or "" (dismissed,
    // no such menu, an item without a name).
    std::string showPopupMenu(const std::string& menuName);

    // A prompt or picker the user cancels or closes kMaxUnanswered times in a
    // row within one run of the script ends the script (a script error it
    // cannot catch): a loop that asks again cannot keep the user in it.
    static constexpr int kMaxUnanswered = 3;
    // A new run of the script (a callback) starts with no prompt unanswered.
    void startRun() { unanswered = 0; }

    // The caption of the question and the prompt: the product's and the server's name.
    wxString caption() const;
    wxString pickerTitle(const char* title) const;

private:
    std::string pickFile(const wxString& title, const wxString& defaultFile, const wxString& wildcard, long style);
    void answered(bool answered);

    wxWindow& dialog;
    wxString serverName;
    ChosenFiles& chosen;
    int unanswered = 0;
};
