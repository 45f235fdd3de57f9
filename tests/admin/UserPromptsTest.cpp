// What a script asks of the user: the posted message boxes, the question and
// the text prompt (with the server's name in their captions) answered
// through the toolkit's test-dialog hook, a real popup menu dismissed and
// chosen from; and the local files, reachable only as the user chose them
// in the pickers, through no link, with their sizes bounded.
#include "contract/ThreadEvents.h"
#include "payloads/MessageBoxEvent.h"
#include "tests/admin/AdminScriptFixture.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/LogLines.h"
#include "tests/support/gui/Screenshot.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace admin_test;
using namespace testing_support;

namespace {

// Answers the modal dialog of that class as the function says, with the
// dialog at hand (to note its caption, type into it, pick a path).
template <class Dialog>
class Answer : public wxExpectModalBase<Dialog, Answer<Dialog>> {
public:
    // The function is kept by value, but the lambdas given to it in this file capture locals by
    // reference. That works because the dialog is answered inside the wxTEST_DIALOG statement,
    // while those locals still exist.
    explicit Answer(std::function<int(Dialog&)> respond) : respond(std::move(respond)) { }

protected:
    // The test hook calls this instead of showing the dialog modally, and the number returned
    // becomes the result of ShowModal(). The script thus sees the same button id as from a real
    // click.
    int OnInvoked(Dialog* dialog) const override { return respond(*dialog); }

private:
    std::function<int(Dialog&)> respond;
};

// A file that cannot be opened reads as an empty string, so this alone does not tell a missing
// file from an empty one.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes have left its buffer before the caller goes on; zero bytes are written too, since
// the string carries its length.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Nothing is escaped: a path holding a quote or a backslash would break the script literal.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

class UserPrompts : public AdminScript {
protected:
    // The user picks the path in the picker the script opens.
    std::string pick(const char* call, const std::string& path, int button = wxID_OK)
    {
        std::string result;
        // The native picker takes the path in once its folder has loaded,
        // which the event loop delivers.
        const wxString wanted = wxString::FromUTF8(path);
        // The macro fails the test when the script opens no dialog or one of another class. The
        // answer runs inside eval(), so result is set only after the lambda has returned its
        // button.
        wxTEST_DIALOG(result = eval(call), Answer<wxFileDialog>([&](wxFileDialog& picker) {
                          EXPECT_TRUE(picker.GetMessage().Contains(kServerName)) << picker.GetMessage();
                          picker.SetPath(wanted);
                          if (button == wxID_OK) {
                              // Only an accepted pick needs the path to have arrived. The check is
                              // an EXPECT because a fatal assertion cannot return from a lambda
                              // that yields an int.
                              EXPECT_TRUE(pumpUntil([&] { return picker.GetPath() == wanted; })) << path;
                          }
                          return button;
                      }));
        return result;
    }
    std::string chooseForOpen(const std::string& path) { return pick("SelectFileForOpen(\"*.*\")", path); }
    std::string chooseForSave(const std::string& path)
    {
        return pick("SelectFileForSave(\"backup.bin\", \"Backups (*.bin)|*.bin\")", path);
    }
    std::string call(const char* function, const std::string& path, const char* more = "")
    {
        // The extra arguments are pasted in as they stand, so they bring their own comma:
        // AppendFile, /t/a and ", \"41\"" become AppendFile("/t/a", "41").
        return eval(std::string(function) + "(" + quoted(path) + more + ")");
    }
    TempDir dir;
};

TEST_F(UserPrompts, MessageBoxesArePostedToTheMainWindow)
{
    // The recorder has to exist before the script runs, or the events posted meanwhile could be
    // missed. The third text, "%s", must arrive untouched, which it would not if it were used as a
    // format.
    EventRecorder events;
    eval("ErrorMsgBox(\"Reboot failed \xc3\xa9\")\nInfoMsgBox(\"Rebooting\")\nInfoMsgBox(\"%s\")");
    // Fatal on purpose: the loop below indexes three boxes and would read past the end with fewer.
    // It also relies on the events being kept in the order they were posted.
    ASSERT_TRUE(events.waitFor(EVT_ID_MESSAGE_BOX, 3));
    const auto boxes = events.withId(EVT_ID_MESSAGE_BOX);
    const std::pair<wxString, int32_t> expected[] = {
        {wxString::FromUTF8("Reboot failed \xc3\xa9"), 0x204}, {"Rebooting", 0x804}, {"%s", 0x804}};
    for (size_t i = 0; i < 3; ++i) {
        const MessageBoxEvent box = boxes[i]->GetPayload<MessageBoxEvent>();
        EXPECT_EQ(expected[i].first, box.text);
        EXPECT_EQ(expected[i].second, box.style);
    }
}

TEST_F(UserPrompts, TheQuestionAndThePromptNameTheServer)
{
    const wxString caption = wxString::Format("Tamsel USB Share Client - server \"%s\"", kServerName);
    struct Question {
        int answer;
        const char* expected;
    };
    for (const Question& q : {Question{wxID_YES, "true"}, Question{wxID_NO, "false"}}) {
        wxString seen;
        std::string result;
        wxTEST_DIALOG(result = eval("YesNoMsgBox(\"Reboot the server?\")"),
                      Answer<wxMessageDialog>([&](wxMessageDialog& box) {
                          // Title and message are joined so that one comparison after the dialog
                          // covers both.
                          seen = box.GetTitle() + "|" + box.GetMessage();
                          return q.answer;
                      }));
        EXPECT_EQ(q.expected, result);
        EXPECT_EQ(caption + "|Reboot the server?", seen);
    }
    struct Prompt {
        int button;
        const char* typed;
        const char* expected;
    };
    // The middle row carries the weight: "typed over" is put into the field and then cancelled, so
    // the script must get "default" and not the text left in the control.
    const Prompt prompts[] = {
        {wxID_OK, "typed \xc3\xa9", "typed \xc3\xa9"},
        {wxID_CANCEL, "typed over", "default"},
        {wxID_OK, "default", "default"},
    };
    for (const Prompt& p : prompts) {
        wxString seen;
        std::string result;
        wxTEST_DIALOG(result = eval("GetTextInput(\"New name:\", \"default\")"),
                      Answer<wxTextEntryDialog>([&](wxTextEntryDialog& prompt) {
                          seen = prompt.GetTitle();
                          prompt.SetValue(wxString::FromUTF8(p.typed));
                          return p.button;
                      }));
        EXPECT_EQ(p.expected, result) << p.typed;
        EXPECT_EQ(caption, seen);
    }
}

TEST_F(UserPrompts, APopupMenuDismissedGivesNothingAndAChoiceItsName)
{
    dialog->Show();
    // The simulated mouse and keys act on the real screen, so the dialog has to be visible before
    // a position in it is worth anything.
    ASSERT_TRUE(pumpUntil([&] { return dialog->IsShownOnScreen(); }));
    struct Case {
        std::vector<int> keys;
        const char* expected;
        const char* shot;
    };
    // Escape leaves the menu without a choice and gives an empty string; two Downs and a Return
    // land on the entry whose name is "secondItem". Only the first case takes a screenshot.
    const Case cases[] = {
        {{WXK_ESCAPE}, "", "admin-popup-menu"},
        {{WXK_DOWN, WXK_DOWN, WXK_RETURN}, "secondItem", nullptr},
    };
    for (const Case& c : cases) {
        wxUIActionSimulator().MouseMove(dialog->ClientToScreen(wxPoint(20, 20)));
        pumpPending();
        // While the menu is up its own loop runs: the keys go in from a timer.
        int ticks = 0;
        // A timer made without an owner sends its events to itself, so the handler is bound to the
        // timer directly.
        wxTimer keys;
        keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // Ticks 1 and 2 only give the menu time to appear. Tick 3, about 450 ms in, sends
            // keys[0], tick 4 keys[1] and so on; ticks after the last key do nothing. The
            // screenshot comes before the key because Escape closes the menu.
            ++ticks;
            if (ticks == 3 && c.shot)
                saveScreenshot(c.shot);
            // The lower bound is tested first: at tick 1 the difference is -2, which as a size_t
            // would be a huge index.
            if (ticks >= 3 && static_cast<size_t>(ticks - 3) < c.keys.size())
                wxUIActionSimulator().Char(c.keys[ticks - 3]);
        });
        keys.Start(150);
        const std::string chosen = eval("ShowPopupMenu(\"testMenu\")");
        keys.Stop();
        // With fewer than three ticks no key was sent, so the menu cannot have been closed by this
        // test.
        EXPECT_GE(ticks, 3) << "the popup returned before it was shown";
        EXPECT_EQ(c.expected, chosen);
    }
    // No timer runs here, so the call has to return by itself for an unknown menu.
    EXPECT_EQ("", eval("ShowPopupMenu(\"noSuchMenu\")"));
}

TEST_F(UserPrompts, FilesAreReachedOnlyAsTheUserChoseThem)
{
    const std::string data = dir.file("data.bin");
    const std::string other = dir.file("other.bin");
    // The length is given because the literal holds a zero byte; without it the string would end
    // after "A".
    writeFile(data, std::string("A\0\xff", 3));
    writeFile(other, "0123456789");
    LogLines log;
    // Nothing chosen yet: every file function refuses, and says so.
    EXPECT_EQ("0", call("GetFileSize", data));
    EXPECT_EQ("", call("GetFileData", data));
    EXPECT_EQ("false", call("AppendFile", data, ", \"41\""));
    EXPECT_EQ("false", call("DeleteFile", data));
    EXPECT_EQ(4u, log.count("refused"));
    EXPECT_EQ(std::string("A\0\xff", 3), readFile(data));

    EXPECT_EQ(data, chooseForOpen(data));
    EXPECT_EQ("", pick("SelectFileForOpen(\"*\")", other, wxID_CANCEL)) << "cancelled";
    EXPECT_EQ("0", call("GetFileSize", other)) << "a cancelled pick chooses nothing";
    // No folder "sub" is ever made, so the system could not open this spelling as written. It is
    // accepted only because the path is reduced to its plain form first.
    const std::string spelledOtherwise = dir.path() + "//./sub/../data.bin";
    // Each byte comes back as five characters, two backslashes, an x and two hex digits, so the 3
    // bytes give a string of size 15. The bare name "data.bin" does not match the chosen full
    // path.
    expectAll({
        {"GetFileSize(" + quoted(data) + ")", "3"},
        {"GetFileData(" + quoted(data) + ")", "\\\\x41\\\\x00\\\\xff"},
        {"GetFileData(" + quoted(data) + ").size()", "15"},
        {"GetFileSize(" + quoted(spelledOtherwise) + ")", "3"},
        // Chosen for reading is not chosen for writing, nor another file.
        {"AppendFile(" + quoted(data) + ", \"41\")", "false"},
        {"DeleteFile(" + quoted(data) + ")", "false"},
        {"GetFileSize(" + quoted(other) + ")", "0"},
        {"GetFileSize(\"data.bin\")", "0"},
    });
    EXPECT_EQ(std::string("A\0\xff", 3), readFile(data));

    // Chosen for saving: appending and deleting, but not reading.
    const std::string saved = dir.file("saved.bin");
    EXPECT_EQ(saved, chooseForSave(saved));
    // The order matters, as each call adds to the file: nothing, then ABC, then "61624" gives ab
    // with the odd last digit dropped, then two 0xff bytes and a newline. The file holds 8 bytes,
    // yet GetFileSize says 0 because it was not chosen for reading.
    expectAll({
        {"AppendFile(" + quoted(saved) + ", \"\")", "true"},
        {"AppendFile(" + quoted(saved) + ", \"414243\")", "true"},
        {"AppendFile(" + quoted(saved) + ", \"61624\")", "true"},
        {"AppendFile(" + quoted(saved) + ", \"fFfF0a\")", "true"},
        {"GetFileSize(" + quoted(saved) + ")", "0"},
    });
    EXPECT_EQ("ABCab\xff\xff\n", readFile(saved));
    EXPECT_EQ("true", call("DeleteFile", saved));
    EXPECT_NE(0, ::access(saved.c_str(), F_OK));
    // The choice outlives the file: a second delete is still allowed and succeeds with nothing
    // left to remove.
    EXPECT_EQ("true", call("DeleteFile", saved)) << "no file is there now";
    // The folder of a chosen file went away before the script wrote.
    const std::string folder = dir.file("gone");
    const std::string inMissingFolder = folder + "/new.bin";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    chooseForSave(inMissingFolder);
    ASSERT_EQ(0, ::rmdir(folder.c_str()));
    EXPECT_EQ("false", call("AppendFile", inMissingFolder, ", \"41\""));
    EXPECT_EQ("true", call("DeleteFile", inMissingFolder));
}

TEST_F(UserPrompts, NoLinkIsFollowedAndNoFolderIsRead)
{
    const std::string target = dir.file("secret.txt");
    writeFile(target, "secret");
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    const std::string folder = dir.file("real");
    const std::string linkedFolder = dir.file("linked");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    writeFile(folder + "/inside.txt", "inside");
    ASSERT_EQ(0, ::symlink(folder.c_str(), linkedFolder.c_str()));
    // The link is the file itself, then a folder on the way to it, and last the path is a plain
    // folder. Each is picked for both reading and saving, so a refusal cannot come from a missing
    // choice.
    for (const std::string& path : {link, linkedFolder + "/inside.txt", folder}) {
        chooseForOpen(path);
        chooseForSave(path);
        EXPECT_EQ("0", call("GetFileSize", path)) << path;
        EXPECT_EQ("", call("GetFileData", path)) << path;
        EXPECT_EQ("false", call("AppendFile", path, ", \"41\"")) << path;
    }
    EXPECT_EQ("false", call("DeleteFile", link));
    EXPECT_EQ("false", call("DeleteFile", linkedFolder + "/inside.txt"));
    EXPECT_EQ("true", call("DeleteFile", folder)) << "a folder counts as no file";
    EXPECT_EQ("secret", readFile(target));
    EXPECT_EQ("inside", readFile(folder + "/inside.txt"));
    // access() follows links, so success shows that both the link and its target are still there.
    EXPECT_EQ(0, ::access(link.c_str(), F_OK));
}

TEST_F(UserPrompts, SizesAreBoundedAndAFailedWriteIsReported)
{
    const std::string big = dir.file("big.bin");
    const std::string huge = dir.file("huge.bin");
    writeFile(big, "");
    writeFile(huge, "");
    // truncate() extends the empty files without writing their contents. The first is one byte
    // over 16 MiB; the second, 4 GiB + 5, would look like 5 bytes if its size were cut to 32 bits.
    ASSERT_EQ(0, ::truncate(big.c_str(), (16 << 20) + 1));
    ASSERT_EQ(0, ::truncate(huge.c_str(), (off_t(4) << 30) + 5));
    chooseForOpen(big);
    chooseForOpen(huge);
    EXPECT_EQ(std::to_string((16 << 20) + 1), call("GetFileSize", big));
    EXPECT_EQ("GetFileData: the file is larger than 16 MiB", errorOf("GetFileData(" + quoted(big) + ")"));
    EXPECT_EQ("GetFileSize: the file is 4 GiB or larger", errorOf("GetFileSize(" + quoted(huge) + ")"));
    EXPECT_EQ("GetFileData: the file is 4 GiB or larger", errorOf("GetFileData(" + quoted(huge) + ")"));

    // A write the file system refuses (here the file size limit) gives false.
    const std::string full = dir.file("full.bin");
    writeFile(full, "0123456789");
    chooseForSave(full);
    struct rlimit saved { };
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    // By default SIGXFSZ ends the process; ignored, the write beyond the limit merely fails and
    // the script function can report it.
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. The hard one stays as it was, so the old value can be put back
    // without privileges.
    struct rlimit limited = saved;
    // The file already holds exactly 10 bytes, so the first appended byte is over the limit.
    limited.rlim_cur = 10;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
    // The result is checked only after the limit and the signal are restored, because both apply
    // to the whole process and would also hit any file the test framework writes.
    const std::string result = call("AppendFile", full, ", \"4142\"");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ("false", result);
    EXPECT_EQ("0123456789", readFile(full));
}

} // namespace
