/*
 * Opens a server's administration window: asks for the password, deciphers the layout blob, loads
 * the dialog, runs the layout's script and shows the dialog modally, all from within the
 * constructor. While it is open, control events and server replies become calls of script
 * functions through callScript; remoteExec and setAdminPassword send requests the other way,
 * enciphered and posted to the application object. adminPassword is the shared state: each
 * enciphering or deciphering builds a short-lived AdminKey from it. The flags set while loading
 * tell the destructor what to undo.
 */
#include "admin/dialog/ServerAdminController.h"

#include "admin/channel/AdminKey.h"
#include "admin/channel/AnsiText.h"
#include "admin/channel/RemoteExecRecord.h"
#include "admin/channel/SecretBytes.h"
#include "admin/dialog/AdminRequests.h"
#include "admin/dialog/LayoutDocument.h"
#include "admin/interface/ScriptInterface.h"
#include "contract/ThreadEvents.h"
#include "payloads/EncryptedRequest.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/RemoteExecResponse.h"
#include "script/Engine.h"

#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/textdlg.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <cstring>

namespace {

// The same memory file under two names: it is added and removed by its bare name, while the
// resources are loaded and unloaded by the URL, so the two must agree.
const char* const kLayoutFile = "ServerAdmin.xrc";
const char* const kLayoutUrl = "memory:ServerAdmin.xrc";
const char* const kScriptFile = "__EVAL__";

// The file name and the loaded resources are shared by the whole program,
// so one administration window at a time owns them.
bool layoutNameTaken = false;

struct ControlBinding {
    const char* className;
    wxEventTypeTag<wxCommandEvent> eventType;
    void (ServerAdminController::*handler)(wxCommandEvent&);
};

std::string windowName(const wxCommandEvent& event)
{
    const auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    return window ? toAnsi(window->GetName()) : std::string();
}

const char* exceptionText(const std::exception& e)
{
    return e.what();
}

// Tells a right password from a wrong one: another key still yields bytes of the same length, but
// "xml" is then not expected before the first zero byte. strnlen stops at the end of the data,
// which need not hold a zero.
bool holdsXml(const std::vector<uint8_t>& plain)
{
    if (plain.empty())
        return false;
    const char* text = reinterpret_cast<const char*>(plain.data());
    const std::string upToZero(text, strnlen(text, plain.size()));
    return upToZero.find("xml") != std::string::npos;
}

bool validUtf8(const std::string& bytes)
{
    // FromUTF8 answers invalid bytes with an empty text, so a string that is empty to begin with
    // has to be told apart first.
    return bytes.empty() || !wxString::FromUTF8(bytes.data(), bytes.size()).empty();
}

} // namespace

ServerAdminController::ServerAdminController(wxWindow* parent, const uint8_t* blob, uint32_t size, int connectionId,
                                             const wxString& serverName)
    : parent(parent), serverName(serverName)
{
    // take() comes first and uses up the request, so when the blob is dropped below because
    // another window is open, the user has to ask again.
    if (!AdminRequests::take(connectionId)) {
        wxLogError("The server \"%s\" sent its administration unasked (connection %d); it is dropped", serverName,
                   connectionId);
        return;
    }
    if (layoutNameTaken) {
        wxLogError("A server administration window is open already; the request of connection %d is dropped",
                   connectionId);
        return;
    }
    // claimedLayoutName records that this object took the name; a controller that was turned away
    // must not free it in its destructor.
    layoutNameTaken = claimedLayoutName = true;
    run(blob, size, connectionId);
}

ServerAdminController::~ServerAdminController()
{
    // The binding goes first, so that replies stop before the engine they would call is gone; then
    // the engine goes, before the interface registered on it.
    responseBinding.reset();
    engine.reset();
    scriptInterface.reset();
    if (xrcLoaded)
        wxXmlResource::Get()->Unload(kLayoutUrl);
    if (memoryFileAdded)
        wxMemoryFSHandler::RemoveFile(kLayoutFile);
    if (claimedLayoutName)
        layoutNameTaken = false;
    wipeSecret(adminPassword);
}

void ServerAdminController::run(const uint8_t* blob, uint32_t size, int connection)
{
    if (!askPassword())
        return;
    std::vector<uint8_t> plain;
    if (!decipherLayout(blob, size, plain)) {
        wipeSecret(plain);
        return;
    }
    // Set before the script runs, because its top-level code may already send requests, and
    // encipher() stamps them with this id.
    connectionId = connection;
    const bool loaded = loadLayout(plain);
    wipeSecret(plain);
    if (!loaded || !scriptDialogSetup())
        return;
    // Bound only after the script ran, so that the functions it defines exist before an event
    // calls them.
    bindRemoteExecResponse();
    bindScriptEvents(wxXmlResource::Get()->GetResourceNode("mainDialog"));
    dialog.Bind(wxEVT_CHAR_HOOK, &ServerAdminController::handleCharHook, this);
    dialog.SetTitle("Skydrel Configuration for " + serverName);
    showModally();
}

bool ServerAdminController::askPassword()
{
    // The server is named: the prompt must not pass for one of another server's or the client's own.
    const wxString message =
        wxString::Format("Please enter the administrator password\nof the server \"%s\"", serverName);
    wxPasswordEntryDialog prompt(parent, message, "Enter Password", wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK)
        return false;
    wxString typed = prompt.GetValue();
    adminPassword = typed.utf8_string();
    typed.assign(typed.length(), ' ');
    prompt.SetValue(typed);
    // The limit counts UTF-8 bytes, not characters: 30 letters of two bytes make 60 and are
    // refused.
    if (!AdminKey::fits(adminPassword)) {
        tellUser(wxString::Format("That password is too long: an administrator password has at most %u bytes",
                                  static_cast<unsigned>(AdminKey::kMaxBytes)));
        return false;
    }
    return true;
}

bool ServerAdminController::decipherLayout(const uint8_t* blob, uint32_t size, std::vector<uint8_t>& plain)
{
    bool ok;
    {
        // The braces end the key's life, which wipes its bytes, before the result is judged.
        AdminKey key(adminPassword);
        ok = key.decipher(blob, size, plain);
    }
    if (!ok || !holdsXml(plain)) {
        tellUser("That password is not correct");
        return false;
    }
    return true;
}

// The layout goes into the memory file system as the bytes that came; the
// resources are loaded from a document read and bounded here (LayoutDocument)
// under the file's name, so that a layout too deep or too large for the
// toolkit's loader never reaches it.
bool ServerAdminController::loadLayout(const std::vector<uint8_t>& plain)
{
    wxMemoryFSHandler::AddFile(kLayoutFile, plain.data(), plain.size());
    memoryFileAdded = true;
    wxString reason;
    bool tooLarge = false;
    std::unique_ptr<wxXmlDocument> document = LayoutDocument::read(plain, reason, tooLarge);
    if (tooLarge) {
        wxLogError("serverAdmin layout refused: %s", reason);
        return false;
    }
    // LoadDocument takes ownership, hence release(); the test before it keeps a null document from
    // being passed on.
    if (!document || !wxXmlResource::Get()->LoadDocument(document.release(), kLayoutUrl)) {
        wxLogError("serverAdmin failed to load, did you enter the correct password?");
        return false;
    }
    xrcLoaded = true;
    // Fills the dialog member in place: the object exists from construction, but becomes a real
    // window only here.
    if (!wxXmlResource::Get()->LoadDialog(&dialog, parent, "mainDialog")) {
        wxLogError("No serverAdminDialog found in admin script!");
        return false;
    }
    return true;
}

bool ServerAdminController::scriptDialogSetup()
{
    const wxXmlNode* node = wxXmlResource::Get()->GetResourceNode("script");
    if (!node) {
        wxLogError("There is no script associated with this admin gui!");
        return false;
    }
    try {
        // The interface is registered before eval, since the script's top-level code runs at once
        // and may need it; the dialog's controls are loaded by now. After an exception, engine and
        // interface are left to the destructor.
        engine = std::make_unique<script::Engine>();
        scriptInterface = std::make_unique<ScriptInterface>(dialog, serverName, *this);
        scriptInterface->registerOn(*engine);
        scriptInterface->startRun();
        engine->eval(toAnsi(node->GetNodeContent()), kScriptFile);
        return true;
    } catch (const std::exception& e) {
        wxLogError("scriptDialogSetup caught script exception %s", exceptionText(e));
    } catch (...) {
        wxLogError("scriptDialogSetup caught script exception %s", "of no known kind");
    }
    return false;
}

void ServerAdminController::bindRemoteExecResponse()
{
    responseBinding =
        EventBindings(this, {onEvent<EVT_ID_REMOTE_EXEC_RESPONSE>(&ServerAdminController::handleRemoteExecResponse)});
}

// Walks the layout's XML, not the windows, and compares the class attribute exactly: an object of
// class wxButton named "apply" gets handleButtonClicked for XRCID("apply"). The recursion goes as
// deep as the layout nests, which LayoutDocument limits to 64 levels.
void ServerAdminController::bindScriptEvents(const wxXmlNode* node)
{
    static const ControlBinding bindings[] = {
        {"wxChoice", wxEVT_CHOICE, &ServerAdminController::handleChoiceSelected},
        {"wxButton", wxEVT_BUTTON, &ServerAdminController::handleButtonClicked},
        {"wxCheckBox", wxEVT_CHECKBOX, &ServerAdminController::handleCheckBoxClicked},
        {"wxRadioButton", wxEVT_RADIOBUTTON, &ServerAdminController::handleRadioButtonClicked},
    };
    if (!node)
        return;
    wxString className;
    wxString name;
    if (node->GetName() == "object" && node->GetAttribute("class", &className) && node->GetAttribute("name", &name)) {
        // Bound on the dialog: command events travel up from the control to its parents, and the
        // id picks out the control.
        for (const ControlBinding& binding : bindings)
            if (className == binding.className)
                dialog.Bind(binding.eventType, binding.handler, this, XRCID(name));
    }
    for (const wxXmlNode* child = node->GetChildren(); child; child = child->GetNext())
        bindScriptEvents(child);
}

void ServerAdminController::showModally()
{
    dialog.Centre(wxBOTH);
    dialog.Show();
    if (dialog.IsIconized())
        dialog.Iconize(false);
    dialog.Raise();
    // Returns only when the dialog closes; until then the handlers below run from its event loop.
    dialog.ShowModal();
}

// Calls a script function by name with the arguments as values, not pasted into script text.
// startRun() precedes each call, as it does the first eval. Exceptions end here, since the callers
// are event handlers and one failing call must not end the window; call is only the wording for
// the log.
template <class... A>
void ServerAdminController::callScript(const std::string& function, const wxString& call, const A&... args)
{
    try {
        scriptInterface->startRun();
        engine->call(function, args...);
    } catch (const std::exception& e) {
        wxLogError("%s script failed, %s", call, exceptionText(e));
    } catch (...) {
        wxLogError("%s script failed, %s", call, "an exception of no known kind");
    }
}

// The server's layout names its own buttons, so the toolkit finds none for
// Escape; Escape closes the dialog as its close box does (through a button
// of the standard Cancel id when the layout has one).
void ServerAdminController::handleCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    dialog.Close();
}

void ServerAdminController::handleChoiceSelected(wxCommandEvent& event)
{
    const std::string name = windowName(event);
    const std::string text = toAnsi(event.GetString());
    callScript("choiceSelected", wxString::Format("choiceSelected(%s, %s)", fromAnsi(name), event.GetString()), name,
               text);
}

void ServerAdminController::handleButtonClicked(wxCommandEvent& event)
{
    const std::string name = windowName(event);
    callScript("buttonClicked", wxString::Format("buttonClicked (%s)", fromAnsi(name)), name);
}

void ServerAdminController::handleCheckBoxClicked(wxCommandEvent& event)
{
    const std::string name = windowName(event);
    const bool checked = event.GetInt() != 0;
    callScript("checkClicked", wxString::Format("checkClicked(%s, %d)", fromAnsi(name), checked ? 1 : 0), name,
               checked);
}

void ServerAdminController::handleRadioButtonClicked(wxCommandEvent& event)
{
    const std::string name = windowName(event);
    callScript("radioButtonClicked", wxString::Format("radioButtonClicked(%s)", fromAnsi(name)), name);
}

// A reply names the script function that receives it; the name is looked up
// as a function name only, never run as script text.
void ServerAdminController::handleRemoteExecResponse(const RemoteExecResponse& response)
{
    if (response.connectionId != connectionId)
        return;
    std::vector<uint8_t> plain;
    bool ok;
    {
        // Built from the current password, so replies that arrive after setAdminPassword are read
        // under the new key.
        AdminKey key(adminPassword);
        ok = key.decipher(response.data(), response.size(), plain);
    }
    RemoteExecRecord record;
    // decode runs only when deciphering succeeded, and plain is wiped whether or not the record
    // was accepted.
    ok = ok && RemoteExecRecord::decode(plain.data(), plain.size(), record);
    wipeSecret(plain);
    if (!ok) {
        wxLogError("handleRemoteExecResponse dropped a reply of %u bytes whose lengths do not fit it",
                   static_cast<unsigned>(response.size()));
        return;
    }
    if (record.callbackName.empty())
        return;
    const wxString call = "handleRemoteExecResponse";
    // The script function gets one argument when callbackArg is empty and two otherwise, so its
    // parameters have to match the reply.
    if (record.callbackArg.empty())
        callScript(record.callbackName, call, record.execText);
    else
        callScript(record.callbackName, call, record.execText, record.callbackArg);
}

void ServerAdminController::remoteExec(const std::string& a, const std::string& b, const std::string& c)
{
    std::vector<uint8_t> plain;
    if (!RemoteExecRecord{a, b, c}.encode(plain)) {
        wxLogError("RemoteExec: the strings are too long for one request");
        return;
    }
    postEnciphered<EVT_ID_REMOTE_EXEC_REQUEST>(plain);
}

void ServerAdminController::remoteExec2(const std::string& a, const std::string& b)
{
    remoteExec(a, b, std::string());
}

void ServerAdminController::remoteExec1(const std::string& a)
{
    remoteExec(a, std::string(), std::string());
}

std::string ServerAdminController::getAdminPassword()
{
    return toAnsi(wxString::FromUTF8(adminPassword));
}

// The server learns the new password under the old key; only then does the
// channel change keys. A password that could not make a key, or that is not
// text, is refused before anything is sent.
void ServerAdminController::setAdminPassword(const std::string& newPassword)
{
    // Cut at the first zero byte, so the length and encoding tests see the same bytes that will
    // make the key.
    const std::string password(newPassword.c_str());
    if (!AdminKey::fits(password) || !validUtf8(password)) {
        tellUser(wxString::Format("The administrator password was not changed: it must be UTF-8 text of at most "
                                  "%u bytes",
                                  static_cast<unsigned>(AdminKey::kMaxBytes)));
        return;
    }
    // Sized from the full newPassword and zero-filled, so at least one zero follows the text:
    // "abc" goes out as 61 62 63 00.
    std::vector<uint8_t> plain(newPassword.size() + 1, 0);
    std::memcpy(plain.data(), password.data(), password.size());
    postEnciphered<EVT_ID_SET_ADMIN_PASSWORD>(plain);
    // Overwritten first, because assignment alone could leave the old password behind in a freed
    // or longer buffer.
    wipeSecret(adminPassword);
    adminPassword = password;
}

bool ServerAdminController::isMR3040()
{
    return false;
}

template <int Id>
void ServerAdminController::postEnciphered(std::vector<uint8_t>& plain)
{
    EncryptedRequest request;
    if (encipher(plain, request))
        postEvent<Id>(appObject(), request);
}

bool ServerAdminController::encipher(std::vector<uint8_t>& plain, EncryptedRequest& request)
{
    std::vector<uint8_t> cipher;
    bool ok;
    {
        AdminKey key(adminPassword);
        ok = key.encipher(plain, cipher);
    }
    // plain is emptied on success and failure alike, so a caller cannot use it again. cipher was
    // given the same length before the cipher ran, which lets the log below still report it.
    wipeSecret(plain);
    if (!ok || !request.setData(cipher.data(), static_cast<uint32_t>(cipher.size()))) {
        wxLogError("The administration request of %u bytes could not be enciphered",
                   static_cast<unsigned>(cipher.size()));
        return false;
    }
    request.connectionId = connectionId;
    return true;
}

void ServerAdminController::tellUser(const wxString& text)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = MessageBoxEvent::StyleError;
    postEvent<EVT_ID_MESSAGE_BOX>(appObject(), box);
}
