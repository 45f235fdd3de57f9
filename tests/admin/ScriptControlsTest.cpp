// The script's reach into its dialog: controls by name and label, the typed
// getters' class check, the toolkit members through the registered base
// relations, a null control as a script error, the channel's rows; the text
// functions, the log and the tokenizers.
#include "tests/admin/AdminScriptFixture.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/LogLines.h"
#include "tests/support/gui/Screenshot.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>

using namespace admin_test;
using namespace testing_support;

namespace {

// The empty subclass gives these tests a suite name of their own; the dialog, the script engine
// and the recorded channel come with AdminScript.
class ScriptControls : public AdminScript { };

TEST_F(ScriptControls, LookupByNameThenLabelAndTypedGettersTestTheClass)
{
    // A row is script text and the text its value prints as. Lookup is exact in case:
    // "applybutton" finds nothing where "applyButton" does. An empty name, an unknown name and a
    // control of another class than the getter's give the same null, so a script needs only one
    // test for all three.
    expectAll({
        {"GetControl(\"mainDialog\").is_var_null()", "false"},
        {"Close(GetControl(\"mainDialog\"), false)", "true"},
        {"type_name(GetControl(\"modeChoice\"))", "wxChoice"},
        {"type_name(GetControl(\"channelCombo\"))", "wxComboBox"},
        {"type_name(GetControl(\"nameText\"))", "wxTextCtrl"},
        {"type_name(Book(\"pages\"))", "wxSimplebook"},
        {"is_var_null(GetControl(\"\"))", "true"},
        {"is_var_null(GetControl(\"noSuchControl\"))", "true"},
        {"is_var_null(GetControl(\"applybutton\"))", "true"},
        {"type_name(Button(\"Apply Settings\"))", "wxButton"},
        // No relation links a button to a window: found as a window, it is one.
        {"type_name(GetControl(\"applyButton\"))", "wxWindow"},
        {"Enable(GetControl(\"applyButton\"), true)", "false"},
        {"is_var_null(CheckBox(\"modeChoice\"))", "true"},
        {"is_var_null(TextCtrl(\"dhcpCheck\"))", "true"},
        {"is_var_null(RadioButton(\"applyButton\"))", "true"},
        {"is_var_null(Button(\"bandA\"))", "true"},
        {"is_var_null(Book(\"nameText\"))", "true"},
        {"is_var_null(ComboBox(\"modeChoice\"))", "true"},
        {"is_var_null(CheckBox(\"dhcpCheck\"))", "false"},
    });
    // The close request reached the dialog itself.
    bool closeAsked = false;
    // The earlier Close row gave true because nothing objected. This handler vetoes, so the same
    // call now gives false. A veto is allowed only for an unforced close, which is why the script
    // passes false as the second argument.
    dialog->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        closeAsked = true;
        event.Veto();
    });
    EXPECT_EQ("false", eval("Close(GetControl(\"mainDialog\"), false)"));
    EXPECT_TRUE(closeAsked);
    // A label finds the button; SetLabel takes UTF-8.
    eval("SetLabel(Button(\"Apply Settings\"), \"Anwenden \xc3\xbc\")");
    // The two bytes C3 BC must arrive as one character, so the expected label is decoded from
    // UTF-8 as well, not built by the locale's converter.
    EXPECT_EQ(wxString::FromUTF8("Anwenden \xc3\xbc"), control<wxButton>("applyButton")->GetLabel());
}

TEST_F(ScriptControls, MembersOnANullOrWrongControlAreScriptErrors)
{
    // The rows mix the two ways to a null: a name that exists but belongs to another class, as
    // modeChoice asked for as a check box, and a name that no control has. The last row makes the
    // call in method notation, which must fail in the same way.
    const char* const nullCalls[] = {
        "IsChecked(CheckBox(\"modeChoice\"))",
        "SetSelection(Choice(\"noSuchControl\"), 1)",
        "GetValue(TextCtrl(\"dhcpCheck\"))",
        "Enable(GetControl(\"noSuchControl\"), true)",
        "Append(Choice(\"noSuchControl\"), wxString(\"x\"))",
        "SetStringSelection(ComboBox(\"noSuchControl\"), wxString(\"x\"))",
        "SetLabel(Button(\"noSuchControl\"), \"x\")",
        "GetControl(\"noSuchControl\").Close(true)",
    };
    // The whole message is compared, not a part of it, so the toolkit member is shown not to have
    // been entered with a null pointer.
    for (const char* text : nullCalls)
        EXPECT_EQ("Attempted to dereference null Boxed_Value", errorOf(text)) << text;
    // A control of a class the member does not take is refused by dispatch.
    EXPECT_NE(std::string::npos, errorOf("IsChecked(Choice(\"modeChoice\"))").find("IsChecked"));
    // The script can catch it and go on.
    EXPECT_EQ("caught", eval("var r = \"\"\ntry { IsChecked(CheckBox(\"none\")) } catch (e) { r = \"caught\" }\nr"));
}

TEST_F(ScriptControls, AScriptFillsTheDialogThroughTheToolkitMembers)
{
    // The rows share one dialog and rely on their order. Enable returns whether the state changed:
    // disabling nameText gives true, disabling it again through GetControl gives false, and
    // enabling it gives true once more. A book's SetSelection returns the page left behind, so
    // selecting page 1 twice gives 0 and then 1. A text no item has leaves the choice's selection
    // at 0.
    expectAll({
        {"SetSelection(Choice(\"modeChoice\"), 1)\nGetSelection(Choice(\"modeChoice\"))", "1"},
        {"SetSelection(GetControl(\"modeChoice\"), 0)\nGetSelection(GetControl(\"modeChoice\"))", "0"},
        {"GetSelection(Choice(\"emptyChoice\"))", "-1"},
        {"SetSelection(Book(\"pages\"), 1)", "0"},
        {"SetSelection(Book(\"pages\"), SizeT(1))", "1"},
        {"SetValue(CheckBox(\"dhcpCheck\"), true)\nIsChecked(CheckBox(\"dhcpCheck\"))", "true"},
        {"IsChecked(GetControl(\"dhcpCheck\"))", "true"},
        {"Enable(TextCtrl(\"nameText\"), false)", "true"},
        {"Enable(GetControl(\"nameText\"), false)", "false"},
        {"Enable(ComboBox(\"channelCombo\"), true)", "false"},
        {"Enable(Choice(\"modeChoice\"), true)", "false"},
        {"Enable(TextCtrl(\"nameText\"), true)", "true"},
        {"Clear(ComboBox(\"channelCombo\"))\nAppend(ComboBox(\"channelCombo\"), wxString(\"11\"))\n"
         "SetValue(ComboBox(\"channelCombo\"), wxString(\"36\"))\nStdString(GetValue(ComboBox(\"channelCombo\")))",
         "36"},
        {"SetValue(RadioButton(\"bandB\"), true)\nGetValue(RadioButton(\"bandA\"))", "false"},
        {"GetValue(RadioButton(\"bandB\"))", "true"},
        {"SetValue(TextCtrl(\"nameText\"), wxString(\"r\xc3\xa9seau\"))\nStdString(GetValue(TextCtrl(\"nameText\")))",
         "r\xc3\xa9seau"},
        {"Append(Choice(\"emptyChoice\"), wxString(\"Bridge\"))\n"
         "SetStringSelection(Choice(\"emptyChoice\"), wxString(\"bRIDGE\"))\nGetSelection(Choice(\"emptyChoice\"))",
         "0"},
        {"SetStringSelection(Choice(\"emptyChoice\"), wxString(\"none\"))\nGetSelection(Choice(\"emptyChoice\"))", "0"},
        {"SetStringSelection(ComboBox(\"channelCombo\"), wxString(\"11\"))", ""},
    });
    // What the controls hold now, read back from them.
    EXPECT_EQ(1, control<wxSimplebook>("pages")->GetSelection());
    EXPECT_TRUE(control<wxCheckBox>("dhcpCheck")->IsChecked());
    EXPECT_TRUE(control<wxTextCtrl>("nameText")->IsEnabled());
    EXPECT_EQ(wxString::FromUTF8("r\xc3\xa9seau"), control<wxTextCtrl>("nameText")->GetValue());
    EXPECT_EQ("11", control<wxComboBox>("channelCombo")->GetString(0));
    // Clear and Append left "11" as the only item, index 0. The value "36" matches no item, so
    // this selection can come only from the last row's SetStringSelection.
    EXPECT_EQ(0, control<wxComboBox>("channelCombo")->GetSelection());
    EXPECT_TRUE(control<wxRadioButton>("bandB")->GetValue());
    EXPECT_EQ("Bridge", control<wxChoice>("emptyChoice")->GetStringSelection());
    // Button finds the control by its name here, where the lookup test used the label. The label
    // changes only for the picture and is not checked.
    eval("SetLabel(Button(\"applyButton\"), \"Save to \" + GetClientVersion())");
    dialog->Show();
    // The wait is asserted because a picture of a window not yet on the screen would show nothing
    // of the filled controls.
    ASSERT_TRUE(pumpUntil([&] { return dialog->IsShownOnScreen(); }));
    // Events still queued after the dialog appears are handled first, so that the controls can
    // paint before the picture is taken.
    pumpPending();
    EXPECT_NE("", saveScreenshot("admin-script-filled", dialog.get()));
}

TEST_F(ScriptControls, TheChannelsRowsReachTheChannel)
{
    // RemoteExec is called with three, two and one arguments, and each form has to arrive at its
    // own entry of the channel. The password rows also run in order: the old value is read before
    // the script replaces it.
    expectAll({
        {"RemoteExec(\"a\", \"b\", \"c\")", ""},
        {"RemoteExec(\"a\", \"b\")", ""},
        {"RemoteExec(\"a\")", ""},
        {"GetAdminPassword()", "old secret"},
        {"SetAdminPassword(\"new\")\nGetAdminPassword()", "new"},
        {"isMR3040()", "false"},
    });
    // The full list is compared, so a missing, repeated or reordered call fails. Reading the
    // password leaves no entry, although the script did it twice.
    EXPECT_EQ(channel.calls,
              (std::vector<std::string>{"exec3(a,b,c)", "exec2(a,b)", "exec1(a)", "password(new)", "isMR3040"}));
}

TEST_F(ScriptControls, TextFunctions)
{
    // SizeT is 32 bits wide, so -1 wraps to 4294967295. SubStr counts bytes: two bytes from index
    // 1 of C3 A9 74 C3 A9 are A9 74, half a character and a "t". wxStringLen counts characters, so
    // the three bytes of "h\xc3\xa9" give 2. A length of -1 means up to the end, and a start equal
    // to the length gives an empty text. RemoveCRLFAndTrim drops line ends inside the text too,
    // then trims: " a \r\n b \r\n" keeps the two inner spaces.
    expectAll({
        {"SizeT(-1)", "4294967295"},
        {"SizeT(3)", "3"},
        {"SubStr(\"abcdef\", 2, 3)", "cde"},
        {"SubStr(\"abcdef\", 2, -1)", "cdef"},
        {"SubStr(\"abcdef\", 6, 1)", ""},
        {"SubStr(\"abcdef\", 0, 100)", "abcdef"},
        {"SubStr(\"\xc3\xa9t\xc3\xa9\", 1, 2).size()", "2"},
        {"StdString(wxString(\"h\xc3\xa9\"))", "h\xc3\xa9"},
        {"StdString(wxString(\"a\\x00b\"))", "a"},
        {"StdString(wxString(\"\xff\xfe\"))", ""},
        {"wxStringLen(wxString(\"h\xc3\xa9\"))", "2"},
        // One code point outside 16 bits is one unit here (two on Windows).
        {"wxStringLen(wxString(\"\xf0\x9f\x98\x80\"))", "1"},
        {"RemoveCRLFAndTrim(\" a \\r\\n b \\r\\n\")", "a  b"},
        {"RemoveCRLFAndTrim(\"\\r\\n\")", ""},
        {"RemoveCRLFAndTrim(\"  x  \")", "x"},
        {"RemoveCRLFAndTrim(\"a\\rb\")", "ab"},
        {"RemoveCRLFAndTrim(\"\\t\\v\\fq\\n\")", "q"},
        {"GetClientVersion()", "5.1.3"},
    });
    // A start of 6, the length of "abcdef", was accepted above. Here 7 is the first start past the
    // end, and -1 is not taken as a position counted from the end.
    for (const char* start : {"7", "-1"}) {
        const std::string text = std::string("SubStr(\"abcdef\", ") + start + ", 1)";
        EXPECT_NE(std::string::npos, errorOf(text).find("substr")) << text;
        // The same call runs again inside a try, to show that the script receives the exception
        // with its own type and can name it.
        EXPECT_EQ("out_of_range", eval("var t = \"\"\ntry { " + text + " } catch (e) { t = type_name(e) }\nt")) << text;
    }
}

TEST_F(ScriptControls, LogRecordsTakeTheTextLiterally)
{
    // The collector has to exist before the script logs. Taken as a format, these texts would make
    // %s and %d look for arguments nobody passed.
    LogLines log;
    eval("Log(\"100%s done %d\")\nLogError(\"failed: %s \xc3\xa9\")");
    EXPECT_EQ(1u, log.count("100%s done %d"));
    EXPECT_EQ(1u, log.count("failed: %s \xc3\xa9"));
}

// The brackets make empty tokens visible and countable: "a,,b" gives [a][][b], which a plain join
// would hide. The helper deletes its tokenizer before it returns the text, so the rows below leave
// none alive.
const char* const kTokens = "def tokens(text, delimiters) {\n"
                            "  var t = StringTokenizer(text, delimiters)\n"
                            "  var out = \"\"\n"
                            "  while (HasMoreTokens(t)) { out += \"[\" + StdString(GetNextToken(t)) + \"]\" }\n"
                            "  DeleteStringTokenizer(t)\n"
                            "  out\n"
                            "}\n";

TEST_F(ScriptControls, TokenizersAndTheirStaleHandles)
{
    // The definition stays in the engine, so the rows can call tokens(). They pin how delimiters
    // work: a comma keeps the empty token between two neighbours, while a run of spaces counts as
    // one separator.
    eval(kTokens);
    expectAll({
        {"tokens(\"a,,b\", \",\")", "[a][][b]"},
        {"tokens(\"a  b\", \" \")", "[a][b]"},
        {"tokens(\"x;y z\", \"; \")", "[x][y][z]"},
        {"tokens(\"\", \",\")", ""},
        {"tokens(\"caf\xc3\xa9|t\xc3\xa9\", \"|\")", "[caf\xc3\xa9][t\xc3\xa9]"},
    });
    // A handle used after its delete is a script error, also when new
    // tokenizers were made in between; deleting it twice too.
    eval("global stale = StringTokenizer(\"a b\", \" \")\nDeleteStringTokenizer(stale)\n"
         "global fresh = StringTokenizer(\"c d\", \" \")");
    // The fresh tokenizer was made after the stale one was deleted, so a handle that could be
    // given out again would make these calls work on the wrong tokenizer instead of failing.
    for (const char* text : {"HasMoreTokens(stale)", "GetNextToken(stale)", "DeleteStringTokenizer(stale)"})
        EXPECT_EQ("The string tokenizer was already deleted", errorOf(text)) << text;
    // Getting the first token, "c", shows that the failed GetNextToken on the stale handle did not
    // advance the fresh tokenizer.
    EXPECT_EQ("c", eval("StdString(GetNextToken(fresh))"));
    // Tokenizers the script leaves alive go with the interface (the leak
    // check of the sanitizer build sees them freed).
    eval("StringTokenizer(\"left\", \" \")\nStringTokenizer(\"alive\", \" \")");
}

} // namespace
