// The server administration window against the server's end of its channel
// (a peer with a Blowfish of its own): the password prompt, the enciphered
// layout and script, the script's requests as the server reads them, the
// replies that reach the script's functions, the change of password and what
// is refused or dropped.

#include "admin/channel/RemoteExecRecord.h"
#include "admin/dialog/AdminRequests.h"
#include "admin/dialog/ServerAdminController.h"
#include "contract/ThreadEvents.h"
#include "payloads/EncryptedRequest.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/RemoteExecResponse.h"
#include "tests/admin/AdminPeer.h"
#include "tests/support/gui/DialogDriver.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/LogLines.h"
#include "tests/support/gui/ModalDriver.h"
#include "tests/support/gui/Screenshot.h"
#include "tests/support/gui/WindowManager.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filesys.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using namespace admin_test;

namespace {

// The log line expected for unasked blocks spells this number out, so a change here has to be made
// there too.
constexpr int kConnection = 7;
const char* const kPassword = "s3cret admin";

// Answers the password prompt without showing it, as the person would.
class PasswordAnswer : public wxModalDialogHook {
public:
    // The hook is active from construction to destruction, so the object has to outlive the modal
    // call it answers. An id of wxID_OK accepts the typed text, wxID_CANCEL turns the prompt down.
    explicit PasswordAnswer(const wxString& text, int id = wxID_OK) : text(text), id(id) { Register(); }
    ~PasswordAnswer() override { Unregister(); }
    // The toolkit keeps the address of a registered hook, so a copy would be an object it does not
    // know.
    PasswordAnswer(const PasswordAnswer&) = delete;
    PasswordAnswer& operator=(const PasswordAnswer&) = delete;

    // Counts password prompts only; other dialogs pass through Enter without touching it.
    int asked = 0;
    wxString caption;
    // The labels of the prompt joined in child order with nothing between them. A message shown as
    // several labels therefore reads without a space where one ends and the next begins.
    wxString message;
    bool masked = false;

protected:
    // The toolkit calls this before it shows a modal dialog. wxID_NONE lets the dialog appear as
    // usual, which the administration window itself needs; another value becomes the result of
    // ShowModal and nothing is shown.
    int Enter(wxDialog* dialog) override
    {
        auto* prompt = dynamic_cast<wxPasswordEntryDialog*>(dialog);
        if (!prompt)
            return wxID_NONE;
        ++asked;
        caption = prompt->GetTitle();
        readControls(*prompt);
        // The value is set before Enter returns, because the caller reads it from the prompt as
        // soon as ShowModal gives wxID_OK.
        prompt->SetValue(text);
        return id;
    }
    void Exit(wxDialog*) override { }

private:
    // Walks the children depth first, so labels inside nested windows are found too. With several
    // text controls the last one visited would decide masked.
    void readControls(wxWindow& window)
    {
        for (wxWindow* child : window.GetChildren()) {
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                message += label->GetLabel();
            if (auto* entry = dynamic_cast<wxTextCtrl*>(child))
                masked = entry->HasFlag(wxTE_PASSWORD);
            readControls(*child);
        }
    }

    wxString text;
    int id;
};

// Gives null when the loaded layout has no such control or it is of another class, so a test
// checks the pointer once before it reads the value.
wxTextCtrl* statusText(wxDialog& dialog)
{
    return dynamic_cast<wxTextCtrl*>(dialog.FindWindow(XRCID("statusText")));
}

// The layout is kept as a file in the toolkit's memory file system while the window is open.
// OpenFile hands over a new object, which the unique_ptr frees.
bool layoutFileExists()
{
    wxFileSystem fs;
    std::unique_ptr<wxFSFile> file(fs.OpenFile("memory:ServerAdmin.xrc"));
    return file != nullptr;
}

// The peer plays the server, the recorder keeps the events the client sends, and the log lines are
// collected for the whole test. A test calls run() and does its checks inside the steps, while the
// dialog is open, or after run() has returned and the window is gone.
class ServerAdminDialog : public ::testing::Test {
protected:
    // Runs the whole window: the prompt answered with `typed`, then the steps
    // inside the dialog's own modal loop. True when the dialog was shown.
    bool run(const Bytes& blob, const wxString& typed, const DialogDriver::Steps& steps)
    {
        // The driver must be in place before the controller is made, because the controller's
        // constructor does not return until the dialog has ended.
        DialogDriver driver(steps);
        // Kept in a member, not a local, so that the steps can read what the prompt showed while
        // the dialog is open.
        prompt = std::make_unique<PasswordAnswer>(typed);
        // Without this the block would count as unasked and be dropped before any prompt. One
        // request admits one block, so each run() makes its own.
        AdminRequests::requested(kConnection);
        {
            // The whole flow runs in the constructor: prompt, deciphering, loading, script and
            // modal loop. The inner scope destroys the controller before run() returns, so what a
            // test checks afterwards is the state after clean-up.
            ServerAdminController controller(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), kConnection,
                                             "Bench Hub");
        }
        prompt.reset();
        return driver.ran();
    }

    // The latest request of the id, read by the peer with this password.
    std::vector<std::string> lastRequest(const std::string& password, int id = EVT_ID_REMOTE_EXEC_REQUEST)
    {
        // The event is dereferenced without a check, so the caller has to wait for it first. A
        // request enciphered under another password would not read as the strings the caller
        // expects.
        const EncryptedRequest request = recorder.last(id)->GetPayload<EncryptedRequest>();
        EXPECT_EQ(request.connectionId, kConnection);
        return peer.request(password, request);
    }

    // Posts the reply as an event, so nothing has happened yet when this returns; the caller has
    // to pump events to see its effect. The ASSERT leaves only this helper, not the test that
    // called it.
    void deliverReply(const Bytes& cipher, int connection = kConnection)
    {
        RemoteExecResponse response;
        ASSERT_TRUE(response.setData(cipher.data(), static_cast<uint32_t>(cipher.size())));
        response.connectionId = connection;
        postEvent<EVT_ID_REMOTE_EXEC_RESPONSE>(appObject(), response);
    }

    // Pumping is what lets the posted reply reach the script, so this both drives the work and
    // waits for its result.
    bool statusBecomes(wxDialog& dialog, const wxString& text)
    {
        return pumpUntil([&] { return statusText(dialog)->GetValue() == text; });
    }

    AdminPeer peer;
    EventRecorder recorder;
    LogLines logs;
    // Set only while run() is working. The steps may use it; code after run() finds it null.
    std::unique_ptr<PasswordAnswer> prompt;
};

} // namespace

TEST_F(ServerAdminDialog, RunsTheServersScriptAndTalksToTheServer)
{
    const Bytes blob = peer.encipher(kPassword, layout());
    // The steps run in the dialog's modal loop, after the script's top level. They have to call
    // EndModal themselves, otherwise the loop goes on.
    ASSERT_TRUE(run(blob, kPassword, [&](wxDialog& dialog) {
        EXPECT_EQ(prompt->caption, "Enter Password");
        EXPECT_EQ(prompt->message, "Please enter the administrator passwordof the server \"Bench Hub\"");
        EXPECT_TRUE(prompt->masked);
        EXPECT_EQ(dialog.GetTitle(), "Skydrel Configuration for Bench Hub");
        EXPECT_TRUE(layoutFileExists());
        ASSERT_NE(statusText(dialog), nullptr);
        EXPECT_EQ(statusText(dialog)->GetValue(), "Script ran at the top level");
        saveScreenshot("admin-dialog-opened", &dialog);

        // A click as a person makes it: the pointer on the button, a press.
        auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(XRCID("queryButton")));
        ASSERT_NE(button, nullptr);
        wxUIActionSimulator input;
        // The simulator takes screen coordinates, so the button's middle is its screen position
        // plus half its size.
        input.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
        // The toolkit has to see the pointer arrive on the button before the press, or the press
        // may not count as a click on it.
        pumpPending();
        input.MouseClick();
        ASSERT_TRUE(recorder.waitFor(EVT_ID_REMOTE_EXEC_REQUEST));
        // The strings are the text to execute, the function to call with the answer, and that
        // function's extra argument. The button's name comes back as the argument.
        EXPECT_EQ(lastRequest(kPassword), (std::vector<std::string>{"status?", "showStatus", "queryButton"}));

        // An empty last string calls the function with the answer alone. In the next reply "right"
        // is passed as a second argument, and the status reads "left|right".
        deliverReply(peer.reply(kPassword, "Server says: all ports up", "showStatus", ""));
        EXPECT_TRUE(statusBecomes(dialog, "Server says: all ports up"));
        deliverReply(peer.reply(kPassword, "left", "showPair", "right"));
        EXPECT_TRUE(statusBecomes(dialog, "left|right"));
        saveScreenshot("admin-dialog-after-reply", &dialog);

        clickCheckBox(dialog, "featureCheck");
        // The count covers all requests since the recorder started, so 2 means one more than the
        // button's.
        ASSERT_TRUE(recorder.waitFor(EVT_ID_REMOTE_EXEC_REQUEST, 2));
        // A request made without a callback still carries three strings, the last two empty.
        EXPECT_EQ(lastRequest(kPassword), (std::vector<std::string>{"featureCheck on", "", ""}));

        ASSERT_TRUE(chooseString(dynamic_cast<wxChoice*>(dialog.FindWindow(XRCID("modeChoice"))), "safe"));
        ASSERT_TRUE(recorder.waitFor(EVT_ID_REMOTE_EXEC_REQUEST, 3));
        EXPECT_EQ(lastRequest(kPassword), (std::vector<std::string>{"mode", "modeChoice", "safe"}));
        dialog.EndModal(wxID_OK);
    }));
    // Everything the window loaded goes with it.
    EXPECT_FALSE(layoutFileExists());
    // The layout was loaded into the toolkit's global resource object, which outlives the window.
    // A node left there could be found by the next server's window.
    EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);
    EXPECT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 0u);
    // A second request starts from scratch.
    EXPECT_TRUE(run(blob, kPassword, [](wxDialog& dialog) { dialog.EndModal(wxID_OK); }));
}

TEST_F(ServerAdminDialog, ANewPasswordIsSentUnderTheOldKeyAndThenKeysTheChannel)
{
    const std::string newPassword = "new pass";
    ASSERT_TRUE(run(peer.encipher(kPassword, layout()), kPassword, [&](wxDialog& dialog) {
        // The reply makes the script's rekey function set the new password and then send a request
        // that tells which password it now has.
        deliverReply(peer.reply(kPassword, newPassword, "rekey", ""));
        ASSERT_TRUE(recorder.waitFor(EVT_ID_SET_ADMIN_PASSWORD));
        const auto change = recorder.last(EVT_ID_SET_ADMIN_PASSWORD)->GetPayload<EncryptedRequest>();
        EXPECT_EQ(change.connectionId, kConnection);
        // The payload is one byte longer than the text: the 8 characters of "new pass" make 9.
        EXPECT_EQ(change.size(), newPassword.size() + 1);
        // The server knows only the old password until it has read this message, so the message
        // itself has to be under the old key.
        EXPECT_EQ(peer.newPassword(kPassword, change), newPassword);

        ASSERT_TRUE(recorder.waitFor(EVT_ID_REMOTE_EXEC_REQUEST));
        // This request was made after the change in the same script function, so it is the first
        // one under the new key.
        EXPECT_EQ(lastRequest(newPassword), (std::vector<std::string>{"password is " + newPassword, "", ""}));
        // Replies too are read with the new key only.
        deliverReply(peer.reply(kPassword, "under the old key", "showStatus", ""));
        deliverReply(peer.reply(newPassword, "under the new key", "showStatus", ""));
        // Both replies are queued before the wait. The status takes the second text, read with the
        // key now in use.
        EXPECT_TRUE(statusBecomes(dialog, "under the new key"));

        // A second block while this window is open opens nothing and leaves
        // this window's layout in place.
        const Bytes other = peer.encipher(kPassword, layout());
        // The second block is properly asked for, so what stops it is the open window and not the
        // check for unasked blocks.
        AdminRequests::requested(kConnection + 1);
        {
            ServerAdminController second(nullptr, other.data(), static_cast<uint32_t>(other.size()), kConnection + 1,
                                         "Other Hub");
        }
        // The first prompt's hook is still registered and would have counted a second prompt.
        EXPECT_EQ(prompt->asked, 1);
        EXPECT_EQ(logs.count("open already"), 1u);
        // The second controller is already destroyed here, and its clean-up must not have removed
        // the files and resources of the first.
        EXPECT_TRUE(layoutFileExists());
        EXPECT_NE(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr);
        dialog.EndModal(wxID_OK);
    }));
}

TEST_F(ServerAdminDialog, ANewPasswordThatCannotMakeAKeyIsRefusedAndTheOldOneStays)
{
    ASSERT_TRUE(run(peer.encipher(kPassword, layout()), kPassword, [&](wxDialog& dialog) {
        // The first text is not valid UTF-8. The second has 57 bytes, one more than the 56 a
        // Blowfish key can hold.
        for (const std::string refused : {std::string("\xff\xfe not text"), std::string(57, 'p')}) {
            // Forgets the previous round's events, so that the waits and the zero count below
            // speak of this round only.
            recorder.clear();
            deliverReply(peer.reply(kPassword, refused, "rekey", ""));
            ASSERT_TRUE(recorder.waitFor(EVT_ID_MESSAGE_BOX));
            EXPECT_NE(recorder.last(EVT_ID_MESSAGE_BOX)->GetPayload<MessageBoxEvent>().text.Find("was not changed"),
                      wxNOT_FOUND);
            ASSERT_TRUE(recorder.waitFor(EVT_ID_REMOTE_EXEC_REQUEST));
            // Checked after the later request has arrived: a password change would have been sent
            // before it and would be recorded by now.
            EXPECT_EQ(recorder.count(EVT_ID_SET_ADMIN_PASSWORD), 0u);
            // The script asks for the password after the refusal and still gets the old one, in a
            // request the peer reads with the old key.
            EXPECT_EQ(lastRequest(kPassword),
                      (std::vector<std::string>{std::string("password is ") + kPassword, "", ""}));
        }
        dialog.EndModal(wxID_OK);
    }));
}

TEST_F(ServerAdminDialog, AWrongPasswordGivesOneMessageAndLoadsNothing)
{
    const Bytes blob = peer.encipher(kPassword, layout());
    // An empty entry confirmed with OK is a wrong password like another, not a cancelled prompt,
    // so it gets the message too.
    for (const char* typed : {"wrong", ""}) {
        recorder.clear();
        // The steps exist only to end the dialog if it opened after all; a false result says they
        // were not run.
        EXPECT_FALSE(run(blob, typed, [](wxDialog& dialog) { dialog.EndModal(wxID_OK); })) << typed;
        // The message travels as an event, so the queue is worked off before the count. That also
        // lets a second message show up and fail the test.
        pumpPending();
        ASSERT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 1u) << typed;
        const auto box = recorder.last(EVT_ID_MESSAGE_BOX)->GetPayload<MessageBoxEvent>();
        EXPECT_EQ(box.text, "That password is not correct");
        EXPECT_EQ(box.style, MessageBoxEvent::StyleError);
        EXPECT_FALSE(layoutFileExists());
    }
}

// The server's layout has no button of the standard Cancel id; Escape
// closes the dialog all the same, as its close box does, and sends nothing.
TEST_F(ServerAdminDialog, EscapeClosesTheDialogAndSendsNothing)
{
    // A real key press goes to the window that has the focus, and giving the dialog the focus is
    // the window manager's part.
    WindowManager manager;
    ASSERT_TRUE(manager.start()) << manager.error();
    const Bytes blob = peer.encipher(kPassword, layout());
    bool ended = false;
    ASSERT_TRUE(run(blob, kPassword, [&](wxDialog& dialog) {
        // Waiting for activation keeps the key from being pressed while another window, or none,
        // would receive it.
        EXPECT_TRUE(pumpUntil([&] { return dialog.IsActive(); })) << "the dialog never had the focus";
        EXPECT_TRUE(WindowManager::pressKeys({"Escape"}));
        // These steps make no EndModal call of their own, so the modal state can end here only
        // through the key.
        ended = pumpUntil([&] { return !dialog.IsModal(); });
    }));
    EXPECT_TRUE(ended);
    // Posted events are worked off first, since a request still in the queue would make the zero
    // count below pass too early.
    EXPECT_TRUE(pumpPosted());
    EXPECT_EQ(recorder.count(EVT_ID_REMOTE_EXEC_REQUEST), 0u);
    EXPECT_FALSE(layoutFileExists());
}

TEST_F(ServerAdminDialog, PromptsThatEndTheFlowBeforeTheLayout)
{
    const Bytes blob = peer.encipher(kPassword, layout());
    // Cancel: nothing further, nothing shown.
    {
        DialogDriver driver([](wxDialog& dialog) { dialog.EndModal(wxID_OK); });
        // The flow is set up by hand because run() always answers with OK. The typed password is
        // the right one, so only the cancelled prompt can stop the window from opening.
        PasswordAnswer cancel(kPassword, wxID_CANCEL);
        AdminRequests::requested(kConnection);
        ServerAdminController controller(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), kConnection, "x");
        EXPECT_EQ(cancel.asked, 1);
        EXPECT_FALSE(driver.ran());
    }
    pumpPending();
    // Cancelling is the user's own choice, so it is not answered with an error message.
    EXPECT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 0u);
    // A password too long for a key is refused with its own message.
    EXPECT_FALSE(run(blob, wxString('p', 57), [](wxDialog& dialog) { dialog.EndModal(wxID_OK); }));
    pumpPending();
    ASSERT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 1u);
    // The text has to name the limit, which tells this refusal from the message for a wrong
    // password.
    EXPECT_NE(recorder.last(EVT_ID_MESSAGE_BOX)->GetPayload<MessageBoxEvent>().text.Find("at most 56 bytes"),
              wxNOT_FOUND);
    EXPECT_FALSE(layoutFileExists());
    // Fifty-six bytes make a key: the dialog opens.
    const std::string longest(56, 'k');
    // The block is enciphered with the same 56 characters, so the run shows the longest key
    // working on both ends, one byte below the refused 57.
    EXPECT_TRUE(run(peer.encipher(longest, layout()), longest, [](wxDialog& dialog) { dialog.EndModal(wxID_OK); }));
}

// Only the user's own Configure opens the prompt: blocks a server sends
// unasked are dropped, each with one log line, and a request answers one
// block only.
TEST_F(ServerAdminDialog, BlocksSentUnaskedOpenNoPrompt)
{
    const Bytes blob = peer.encipher(kPassword, layout());
    // The hook would answer with the right password, so a prompt opened by mistake would be
    // counted and would not block the test.
    PasswordAnswer answer(kPassword);
    // No request is announced before the loop. The controllers are temporaries, each destroyed
    // before the next is made, so none of them is turned away because another window is open.
    for (int i = 0; i < 40; ++i)
        ServerAdminController(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), kConnection, "Pushy Hub");
    EXPECT_EQ(answer.asked, 0);
    EXPECT_EQ(logs.count("The server \"Pushy Hub\" sent its administration unasked (connection 7); it is dropped"),
              40u);
    // Asked for another connection: this one's block is still unasked.
    AdminRequests::requested(kConnection + 1);
    // Requests are matched by connection number: the one waiting for connection 8 does not let in
    // a block from connection 7.
    ServerAdminController(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), kConnection, "Pushy Hub");
    EXPECT_EQ(answer.asked, 0);
    EXPECT_FALSE(layoutFileExists());
}

TEST_F(ServerAdminDialog, RepliesThatDoNotFitOrAreNotForThisServerAreDropped)
{
    // Writes the three lengths of a record's header, 4 bytes each with the lowest byte first, so 3
    // becomes 03 00 00 00. It lets a test state lengths that do not fit the text behind them.
    auto lengths = [](uint32_t a, uint32_t b, uint32_t c) {
        std::string header;
        for (uint32_t v : {a, b, c})
            for (int i = 0; i < 4; ++i)
                header += static_cast<char>(v >> (8 * i));
        return header;
    };
    // Eleven bytes are one short of the 12-byte header. Lengths 3 and 11 claim 14 bytes where
    // "abcshowStatus" has 13. In the last row 0xFFFFFFFF twice plus 14 comes to 12 in 32 bits,
    // which would seem to fit the 14 bytes that follow, so the sum has to be made in a wider type
    // or checked step by step.
    struct Case {
        const char* what;
        std::string record;
    } dropped[] = {
        {"shorter than its header", std::string(11, '\0')},
        {"lengths past its size", lengths(3, 11, 0) + "abcshowStatus"},
        {"lengths that wrap in 32 bits", lengths(0xFFFFFFFFu, 0xFFFFFFFFu, 14) + "showStatusXYZW"},
    };
    ASSERT_TRUE(run(peer.encipher(kPassword, layout()), kPassword, [&](wxDialog& dialog) {
        for (const Case& c : dropped) {
            logs.texts();
            // The record is enciphered as it stands under the right password, so it deciphers well
            // and only its lengths can cause the drop.
            deliverReply(peer.raw(kPassword, c.record));
            EXPECT_TRUE(pumpUntil([&] { return logs.count("dropped a reply") > 0; })) << c.what;
            EXPECT_EQ(statusText(dialog)->GetValue(), "Script ran at the top level") << c.what;
        }
        // Meant for another connection's window; a reply without a function.
        deliverReply(peer.reply(kPassword, "for another", "showStatus", ""), kConnection + 1);
        deliverReply(peer.reply(kPassword, "nobody", "", "x"));
        // A name that is script text is no function name.
        deliverReply(peer.reply(kPassword, "x", "showStatus(\"injected\")", ""));
        // Events are handled in the order they were posted. Once this reply shows, the three
        // before it have been dealt with, and the failure count below is final.
        deliverReply(peer.reply(kPassword, "last", "showStatus", ""));
        EXPECT_TRUE(statusBecomes(dialog, "last"));
        EXPECT_EQ(logs.count("handleRemoteExecResponse script failed"), 1u);
        dialog.EndModal(wxID_OK);
    }));
}

TEST_F(ServerAdminDialog, ScriptFailuresAreLoggedAndTheDialogStaysOpen)
{
    // A script without the callbacks, and one whose reply function throws a
    // plain value.
    const char* script = R"(
def failWith(text) {
  throw(text)
}
)";
    // The script defines only failWith, so the clicks ask for callbacks that do not exist, and the
    // reply calls a function that does but throws.
    ASSERT_TRUE(run(peer.encipher(kPassword, layoutWithScript(script)), kPassword, [&](wxDialog& dialog) {
        clickButton(dialog, "queryButton");
        clickCheckBox(dialog, "featureCheck");
        deliverReply(peer.reply(kPassword, "a thrown text", "failWith", ""));
        // The clicks came before the reply, so their log lines are there as well when this wait
        // ends.
        EXPECT_TRUE(pumpUntil([&] { return logs.count("handleRemoteExecResponse script failed") == 1; }));
        EXPECT_EQ(logs.count("buttonClicked (queryButton) script failed, "), 1u);
        // The log names the call with its arguments; the box went from off to on, so the state
        // reads 1.
        EXPECT_EQ(logs.count("checkClicked(featureCheck, 1) script failed, "), 1u);
        // None of the three failures may end the modal loop; the user can go on working in the
        // dialog.
        EXPECT_TRUE(dialog.IsModal());
        dialog.EndModal(wxID_OK);
    }));
}

TEST_F(ServerAdminDialog, LayoutsAndScriptsThatCannotRunOpenNoDialog)
{
    // The password is right in all rows, so it is the deciphered layout or its script that keeps
    // the dialog from opening. The endless loop has to be broken off by the client, as otherwise
    // run() would not return; it is then logged like a thrown exception.
    struct Case {
        const char* what;
        std::string plain;
        const char* logged;
    } cases[] = {
        {"a syntax error", layoutWithScript("def broken( {"), "scriptDialogSetup caught script exception"},
        {"a thrown value at the top level", layoutWithScript("throw(\"no\")"),
         "scriptDialogSetup caught script exception"},
        {"a script that never ends", layoutWithScript("while (true) { }"), "scriptDialogSetup caught script exception"},
        {"no script", std::string(kLayoutHead) + "</resource>\n", "There is no script associated with this admin gui!"},
        {"no mainDialog",
         "<?xml version=\"1.0\"?><resource><object class=\"script\" name=\"script\">x</object></resource>",
         "No serverAdminDialog found in admin script!"},
        {"xml that does not load", "<?xml version=\"1.0\"?><resource><object",
         "serverAdmin failed to load, did you enter the correct password?"},
    };
    for (const Case& c : cases) {
        recorder.clear();
        // Hides the fixture's collector, so each row counts only its own lines; several rows
        // expect the same text.
        LogLines logs;
        EXPECT_FALSE(run(peer.encipher(kPassword, c.plain), kPassword, [](wxDialog& d) { d.EndModal(wxID_OK); }))
            << c.what;
        EXPECT_EQ(logs.count(c.logged), 1u) << c.what;
        EXPECT_FALSE(layoutFileExists()) << c.what;
        pumpPending();
        // These failures go to the log alone, unlike a wrong password, which is told to the user.
        EXPECT_EQ(recorder.count(EVT_ID_MESSAGE_BOX), 0u) << c.what;
    }
}

// A reply delivered while the script waits in its own prompt runs its
// function then; the value that function throws is logged with its text, as
// outside the prompt.
TEST_F(ServerAdminDialog, AReplyThatFailsDuringAPromptIsLoggedWithItsText)
{
    const char* script = R"(
def buttonClicked(name) {
  GetTextInput("Say something", "x")
}
def failWith(text) {
  throw(text)
}
)";
    ASSERT_TRUE(run(peer.encipher(kPassword, layoutWithScript(script)), kPassword, [&](wxDialog& dialog) {
        // Made while the administration dialog is already open, so this driver takes the next one,
        // the script's own prompt. The password hook leaves that prompt alone because it is not a
        // password dialog.
        DialogDriver inPrompt([&](wxDialog& prompt) {
            // The prompt runs its own event loop inside buttonClicked, so failWith is called while
            // buttonClicked is still waiting for its answer.
            deliverReply(peer.reply(kPassword, "thrown in a prompt", "failWith", ""));
            EXPECT_TRUE(pumpUntil([&] { return logs.count("handleRemoteExecResponse script failed") == 1; }));
            // Ending the prompt lets buttonClicked return; the outer dialog cannot go on before
            // that.
            prompt.EndModal(wxID_CANCEL);
        });
        clickButton(dialog, "queryButton");
        EXPECT_TRUE(pumpUntil([&] { return inPrompt.ran(); }));
        // The longer text proves that the thrown value itself was logged, where the wait above
        // looked only at the start of the line.
        EXPECT_EQ(logs.count("handleRemoteExecResponse script failed, thrown in a prompt"), 1u);
        EXPECT_EQ(logs.count("no known kind"), 0u);
        dialog.EndModal(wxID_OK);
    }));
}

// Layouts made to crash or freeze the client through the toolkit's loader:
// too deep, too large or too many objects are refused with a log line before
// the loader sees them; long texts in any number of pieces load in time
// linear in their size (the toolkit's own XML reading copied the text so far
// for every line and every "]").
TEST_F(ServerAdminDialog, HostileLayoutsAreRefusedOrLoadedInOnePass)
{
    // Puts the piece between the usual layout and its script, so the rest is a complete layout and
    // the piece alone decides whether the dialog opens. CDATA keeps characters such as "<" in the
    // script from being read as markup.
    auto withResource = [](const std::string& resource) {
        return std::string(kLayoutHead) + resource + "  <object class=\"script\" name=\"script\"><![CDATA[" + kScript +
            "]]></object>\n</resource>\n";
    };
    // Appends whole pieces until the size is reached, so the result can be longer than asked by
    // less than one piece, and no tag is cut in two.
    auto repeated = [](const std::string& piece, size_t bytes) {
        std::string out;
        while (out.size() < bytes)
            out += piece;
        return out;
    };
    // As many closing as opening tags keep the XML well formed, so the refusal is for the depth
    // and not for a syntax error.
    std::string nested;
    for (int i = 0; i < 50000; ++i)
        nested += "<object class=\"wxPanel\">";
    for (int i = 0; i < 50000; ++i)
        nested += "</object>";
    const auto textResource = [&](const std::string& text) {
        return withResource("<object class=\"wxStaticText\" name=\"unused\"><label>" + text + "</label></object>\n");
    };
    // A row that opens has no log text to look for, hence the null. The line texts pin the size
    // limit between 4 and 6 MB. The object row asks for 650,000 bytes of a 25-byte piece, which
    // makes 26,000 objects, above the limit of 20,000 elements.
    struct Case {
        const char* what;
        std::string plain;
        const char* logged;
        bool opens;
    } cases[] = {
        {"50,000 nested objects", withResource(nested), "serverAdmin layout refused: it nests deeper than 64 levels",
         false},
        {"6 MB of lines", textResource(repeated("a line of the layout\n", 6u << 20)),
         "serverAdmin layout refused: it is ", false},
        {"25,000 objects", withResource(repeated("<object class=\"wxPanel\"/>", 25000 * 26)),
         "serverAdmin layout refused: it has more than 20000 elements", false},
        {"200 KB of ]", textResource(repeated("]", 200u << 10)), nullptr, true},
        {"4 MB of lines", textResource(repeated("a line of the layout\n", 4u << 20)), nullptr, true},
    };
    for (const Case& c : cases) {
        LogLines logs;
        const Bytes blob = peer.encipher(kPassword, c.plain);
        EXPECT_EQ(c.opens,
                  run(blob, kPassword,
                      [](wxDialog& dialog) {
                          // For the rows that open, the status shows that the script placed after
                          // the long text was still read whole and run.
                          EXPECT_EQ(statusText(dialog)->GetValue(), "Script ran at the top level");
                          dialog.EndModal(wxID_OK);
                      }))
            << c.what;
        // The rows that open carry a null text, which must not be handed to count.
        if (c.logged) {
            EXPECT_EQ(logs.count(c.logged), 1u) << c.what;
        }
        // Holds for both kinds of row: a refused layout was not left behind, and a loaded one was
        // taken away with its window.
        EXPECT_FALSE(layoutFileExists()) << c.what;
        EXPECT_EQ(wxXmlResource::Get()->GetResourceNode("mainDialog"), nullptr) << c.what;
    }
}

// Under any locale the script's text, its controls' names and the choices'
// texts reach the script as UTF-8, and bytes that are not UTF-8 are read as
// Latin-1: a non-ASCII character no longer empties the script (the locale's
// converter gave an empty text under the C locale).
TEST_F(ServerAdminDialog, NonAsciiTextRunsWhateverTheLocale)
{
    // The top-level line tests the script's own text, the function tests what the choice passes
    // on.
    const char* script = "SetValue(TextCtrl(\"statusText\"), wxString(\"Caf\xc3\xa9 ran\"))\n"
                         "def choiceSelected(name, text) {\n  RemoteExec(\"mode \xc3\xa9\", name, text)\n}\n";
    std::string plain = layoutWithScript(script);
    const std::string from = "<item>safe</item>";
    // Swaps one item's text for a non-ASCII one. The shared layout has to contain exactly this
    // item; if it did not, replace would throw on the position find returns.
    plain.replace(plain.find(from), from.size(), "<item>s\xc3\xbbr</item>");
    // Copied into a string because the next setlocale call may overwrite the text the returned
    // pointer refers to.
    const std::string saved = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    const bool ran = run(peer.encipher(kPassword, plain), kPassword, [&](wxDialog& dialog) {
        EXPECT_EQ(statusText(dialog)->GetValue(), wxString::FromUTF8("Caf\xc3\xa9 ran"));
        ASSERT_TRUE(chooseString(dynamic_cast<wxChoice*>(dialog.FindWindow(XRCID("modeChoice"))),
                                 wxString::FromUTF8("s\xc3\xbbr")));
        ASSERT_TRUE(recorder.waitFor(EVT_ID_REMOTE_EXEC_REQUEST));
        // The peer sees plain bytes, so both the script's literal and the chosen item must have
        // come through as UTF-8 unchanged.
        EXPECT_EQ(lastRequest(kPassword), (std::vector<std::string>{"mode \xc3\xa9", "modeChoice", "s\xc3\xbbr"}));
        dialog.EndModal(wxID_OK);
    });
    // The locale belongs to the whole process, so it is put back before the result is checked; the
    // result was kept in a variable for that reason.
    setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(ran);
}

TEST(RemoteExecRecord, LaysOutThreeStringsBehindTheirLengths)
{
    Bytes out;
    // The inner parentheses keep the macro from splitting the braced list at its commas.
    ASSERT_TRUE((RemoteExecRecord{"abc", "", ""}.encode(out)));
    // Each length takes 4 bytes, lowest first, and the texts follow without terminators: 3, 0 and
    // 0, then "abc", 15 bytes in all.
    EXPECT_EQ(out, (Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}));
    ASSERT_TRUE((RemoteExecRecord{"", "", ""}.encode(out)));
    // Round brackets mean twelve zero bytes; braces would make a list of two. The buffer held 15
    // bytes before, so this also shows that encode replaces its content and does not append.
    EXPECT_EQ(out, Bytes(12, 0));
    ASSERT_TRUE((RemoteExecRecord{"a", "bc", "def"}.encode(out)));
    RemoteExecRecord back;
    ASSERT_TRUE(RemoteExecRecord::decode(out.data(), out.size(), back));
    EXPECT_EQ(back.execText, "a");
    EXPECT_EQ(back.callbackName, "bc");
    EXPECT_EQ(back.callbackArg, "def");
    // The record has 12 + 1 + 2 + 3 = 18 bytes. With one fewer, the lengths reach past the end and
    // decode must say no instead of returning a shortened text.
    EXPECT_FALSE(RemoteExecRecord::decode(out.data(), out.size() - 1, back));
}
