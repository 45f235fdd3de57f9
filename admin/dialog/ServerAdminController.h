#pragma once
// The administration window that a server supplies: a layout and a script,
// enciphered with a key made from the administrator password. The
// constructor does the whole job: it asks for the password, deciphers and
// loads the layout, runs the script on an engine of its own, wires the
// controls to the script's callbacks and runs the dialog modally. While the
// dialog runs, the script talks to the server over the enciphered channel
// (AdminChannel). Built on the stack for one request and destroyed as soon
// as the constructor returns.

#include "admin/interface/AdminChannel.h"
#include "contract/EventBindings.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ScriptInterface;
class wxXmlNode;

namespace script {
class Engine;
}

class ServerAdminController : public wxObject, public AdminChannel {
public:
    ServerAdminController(wxWindow* parent, const uint8_t* blob, uint32_t size, int connectionId,
                          const wxString& serverName);
    ~ServerAdminController() override;
    ServerAdminController(const ServerAdminController&) = delete;
    ServerAdminController& operator=(const ServerAdminController&) = delete;

    void remoteExec(const std::string& a, const std::string& b, const std::string& c) override;
    void remoteExec2(const std::string& a, const std::string& b) override;
    void remoteExec1(const std::string& a) override;
    std::string getAdminPassword() override;
    void setAdminPassword(const std::string& newPassword) override;
    bool isMR3040() override;

private:
    void run(const uint8_t* blob, uint32_t size, int connection);
    bool askPassword();
    bool decipherLayout(const uint8_t* blob, uint32_t size, std::vector<uint8_t>& plain);
    bool loadLayout(const std::vector<uint8_t>& plain);
    bool scriptDialogSetup();
    void bindRemoteExecResponse();
    void bindScriptEvents(const wxXmlNode* node);
    void showModally();

    void handleChoiceSelected(wxCommandEvent& event);
    void handleButtonClicked(wxCommandEvent& event);
    void handleCheckBoxClicked(wxCommandEvent& event);
    void handleRadioButtonClicked(wxCommandEvent& event);
    void handleRemoteExecResponse(const RemoteExecResponse& response);
    void handleCharHook(wxKeyEvent& event);

    // Calls a function the script defined; a failure of any kind is logged
    // as "<call> script failed, <reason>" and never leaves the handler.
    template <class... A>
    void callScript(const std::string& function, const wxString& call, const A&... args);
    template <int Id>
    void postEnciphered(std::vector<uint8_t>& plain);
    // Enciphers the plain request, wiping it, into the request of this
    // connection; false, logged, when it cannot be.
    bool encipher(std::vector<uint8_t>& plain, EncryptedRequest& request);
    static void tellUser(const wxString& text);

    std::unique_ptr<script::Engine> engine;
    wxDialog dialog;
    int connectionId = 0;
    // The administrator password as UTF-8 bytes (what the key is made of),
    // wiped when it is replaced and when the dialog ends.
    std::string adminPassword;
    bool memoryFileAdded = false;
    bool xrcLoaded = false;
    wxWindow* parent;
    wxString serverName;
    // What the script's functions keep; lives as long as the engine.
    std::unique_ptr<ScriptInterface> scriptInterface;
    EventBindings responseBinding;
    bool claimedLayoutName = false;
};
