/*
 * Registers the vocabulary of a server's script on its engine: toolkit types first, then functions
 * that are mostly thin lambdas over the objects in Parts. A script typically gets a control from a
 * lookup function by name and passes it as first argument to a member function such as SetValue.
 * The lambdas hold references to Parts and the evaluator, not copies, so these must outlive every
 * script call. Functions whose work grows with their input charge the evaluator before doing it.
 */
#include "admin/interface/ScriptInterface.h"

#include "admin/controls/ControlLookup.h"
#include "admin/controls/ScriptText.h"
#include "admin/controls/TokenizerTable.h"
#include "admin/interface/AdminChannel.h"
#include "admin/userio/ChosenFiles.h"
#include "admin/userio/LocalFiles.h"
#include "admin/userio/UserPrompts.h"
#include "script/Engine.h"
#include "script/eval/Binding.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/control.h>
#include <wx/ctrlsub.h>
#include <wx/radiobut.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>
#include <wx/tokenzr.h>
#include <wx/window.h>

#include <algorithm>
#include <stdexcept>
#include <string>

// The state behind the registered functions. Member order matters: files and prompts are
// constructed with a reference to chosen, so chosen must stay declared before both. They share
// that one object, which is how the file dialogs and the file functions refer to the same choices.
struct ScriptInterface::Parts {
    Parts(wxWindow& dialog, const wxString& serverName, AdminChannel& channel)
        : channel(channel), controls(dialog), files(chosen), prompts(dialog, serverName, chosen)
    { }

    // Borrowed from the caller of the constructor, unlike the members below, which are owned here.
    AdminChannel& channel;
    ControlLookup controls;
    TokenizerTable tokenizers;
    ChosenFiles chosen;
    LocalFiles files;
    UserPrompts prompts;
};

// A toolkit string the script holds counts against its memory budget.
template <>
struct script::HostBytes<wxString> {
    // Takes the length in characters and leaves the conversion to bytes to wxStringBytes, so the
    // count covers the text as the toolkit stores it.
    static size_t of(const wxString& text) { return script_text::wxStringBytes(text.length()); }
};

namespace {

using std::string;

// What the toolkit's work costs the script's budget, in the engine's
// elements (a few nodes' work each, some twenty nanoseconds): a log record
// is formatted, written and flushed, and shown by the log viewer (about a
// quarter of a millisecond); an item appended to a list reaches every item
// the list holds (about a microsecond each).
constexpr size_t kLogRecordElements = 1500;
// Multiplied by the item count after the append: the first item costs 10 elements, the hundredth
// 1000, and filling an empty list with 100 items costs 10 * (1 + 2 + ... + 100) = 50500.
constexpr size_t kListItemElements = 10;

// The script's own functions take their controls as pointers; a null one
// fails as the toolkit members do on a null object.
template <class T>
T& deref(T* object)
{
    // Without this test a lookup result that is null would be used as an object and crash the
    // program, where the exception can be reported as a script failure.
    if (!object)
        throw std::runtime_error("Attempted to dereference null Boxed_Value");
    return *object;
}

// Each call names the base first and the derived class second. The relations let a function
// registered on a base serve the controls derived from it, so a new control type needs its
// relations here as well as its name in addTypes.
void addBaseClasses(script::Engine& e)
{
    // Enable and Close are registered on wxWindowBase, so this relation is the one that leads to
    // them from wxWindow.
    e.addBaseClass<wxWindowBase, wxWindow>();
    e.addBaseClass<wxWindow, wxBookCtrlBase>();
    e.addBaseClass<wxBookCtrlBase, wxSimplebook>();
    e.addBaseClass<wxWindow, wxControl>();
    e.addBaseClass<wxWindow, wxChoice>();
    e.addBaseClass<wxControl, wxTextCtrl>();
    // A combo box is at once a text entry, a control, a window and an item container, so it is
    // related to each of these bases separately.
    e.addBaseClass<wxTextEntry, wxComboBox>();
    e.addBaseClass<wxControl, wxComboBox>();
    e.addBaseClass<wxWindow, wxComboBox>();
    e.addBaseClass<wxItemContainer, wxComboBox>();
    e.addBaseClass<wxItemContainerImmutable, wxComboBox>();
    e.addBaseClass<wxItemContainer, wxChoice>();
    e.addBaseClass<wxItemContainerImmutable, wxChoice>();
    e.addBaseClass<wxWindow, wxCheckBoxBase>();
    e.addBaseClass<wxCheckBoxBase, wxCheckBox>();
    // SetValue for text is registered on wxTextCtrlBase, while the TextCtrl lookup asks for
    // wxTextCtrl; this relation joins the two.
    e.addBaseClass<wxTextCtrlBase, wxTextCtrl>();
}

// Gives each C++ type the name the script knows it by. The name wxString is used twice: as a type
// here, and in addControlsAndText as the function that makes one from a UTF-8 string.
void addTypes(script::Engine& e)
{
    e.addType<wxWindow>("wxWindow");
    e.addType<wxChoice>("wxChoice");
    e.addType<wxString>("wxString");
    e.addType<wxBookCtrlBase>("wxBookCtrlBase");
    e.addType<wxSimplebook>("wxSimplebook");
    e.addType<wxTextEntry>("wxTextEntry");
    e.addType<wxTextCtrlBase>("wxTextCtrlBase");
    e.addType<wxTextCtrl>("wxTextCtrl");
    e.addType<wxStaticText>("wxStaticText");
    e.addType<wxComboBox>("wxComboBox");
    e.addType<wxButton>("wxButton");
    e.addType<wxControl>("wxControl");
    e.addType<wxCheckBoxBase>("wxCheckBoxBase");
    e.addType<wxCheckBox>("wxCheckBox");
    e.addType<wxItemContainer>("wxItemContainer");
    e.addType<wxItemContainerImmutable>("wxItemContainerImmutable");
    e.addType<wxStringTokenizer>("wxStringTokenizer");
    e.addType<wxRadioButton>("wxRadioButton");
}

// Registers one lookup per control class; the class is fixed at compile time and the control's
// name arrives with each call. The lambda keeps a reference to the lookup, which therefore has to
// live as long as the function can be called.
template <class Control>
void addTypedGetter(script::Engine& e, const char* name, const ControlLookup& controls)
{
    e.addFunction(name, [&controls](const string& n) { return controls.findAs<Control>(n); });
}

void addControlsAndText(script::Engine& e, const ControlLookup& controls)
{
    e.addFunction("GetControl", [&controls](const string& n) { return controls.find(n); });
    e.addFunction("SizeT", &script_text::sizeT);
    script::Evaluator& ev = e.evaluator();
    // The size is charged before the conversion, so the cost is counted before the new text is
    // allocated.
    e.addFunction("wxString", [&ev](const string& s) {
        ev.chargeBytewise(s.size());
        return script_text::fromUtf8(s);
    });
    addTypedGetter<wxCheckBox>(e, "CheckBox", controls);
    addTypedGetter<wxComboBox>(e, "ComboBox", controls);
    addTypedGetter<wxRadioButton>(e, "RadioButton", controls);
    addTypedGetter<wxButton>(e, "Button", controls);
    addTypedGetter<wxChoice>(e, "Choice", controls);
    addTypedGetter<wxTextCtrl>(e, "TextCtrl", controls);
    addTypedGetter<wxBookCtrlBase>(e, "Book", controls);
    // The opposite direction to wxString, but not its exact inverse: wxString reads UTF-8, while
    // this goes through toCodePage.
    e.addFunction("StdString", [](const wxString& s) { return script_text::toCodePage(s); });
    e.addFunction("wxStringLen", [](const wxString& s) { return script_text::wxStringLen(s); });
    e.addFunction("SubStr", &script_text::subStr);
    // A record has a fixed price plus one for its text, capped at kMaxLogBytes. A text of 100
    // bytes is charged 1500 elements and 100 bytes if the cap is not lower; a text beyond the cap
    // costs no more than one that just reaches it.
    e.addFunction("Log", [&ev](const string& text) {
        ev.chargeElements(kLogRecordElements);
        ev.chargeBytewise(std::min(text.size(), script_text::kMaxLogBytes));
        script_text::logMessage(text);
    });
    e.addFunction("LogError", [&ev](const string& text) {
        ev.chargeElements(kLogRecordElements);
        ev.chargeBytewise(std::min(text.size(), script_text::kMaxLogBytes));
        script_text::logError(text);
    });
}

// One script name covers three channel methods, told apart by the number of arguments: three go to
// remoteExec, two to remoteExec2 and one to remoteExec1.
void addChannelExec(script::Engine& e, AdminChannel& channel)
{
    e.addFunction("RemoteExec",
                  [&channel](const string& a, const string& b, const string& c) { channel.remoteExec(a, b, c); });
    e.addFunction("RemoteExec", [&channel](const string& a, const string& b) { channel.remoteExec2(a, b); });
    e.addFunction("RemoteExec", [&channel](const string& a) { channel.remoteExec1(a); });
}

// The script holds a tokenizer only as a pointer, and each later call hands it back to the table
// that created it instead of using it directly. DeleteStringTokenizer lets a script give one up
// before the dialog ends.
void addTokenizers(script::Engine& e, TokenizerTable& table)
{
    script::Evaluator& ev = e.evaluator();
    e.addFunction("StringTokenizer", [&table, &ev](const string& text, const string& delimiters) {
        ev.chargeBytewise(text.size());
        return table.create(text, delimiters);
    });
    e.addFunction("HasMoreTokens", [&table](wxStringTokenizer* t) { return table.hasMoreTokens(t); });
    e.addFunction("GetNextToken", [&table](wxStringTokenizer* t) { return table.nextToken(t); });
    e.addFunction("DeleteStringTokenizer", [&table](wxStringTokenizer* t) { table.remove(t); });
}

// Anything that asks the user goes to prompts and anything that touches the disk goes to files.
// The two meet in the ChosenFiles object they were both built on.
void addPromptsAndFiles(script::Engine& e, UserPrompts& prompts, LocalFiles& files)
{
    e.addFunction("ErrorMsgBox", [&prompts](const string& t) { prompts.errorMsgBox(t); });
    e.addFunction("InfoMsgBox", [&prompts](const string& t) { prompts.infoMsgBox(t); });
    e.addFunction("YesNoMsgBox", [&prompts](const string& q) { return prompts.yesNoMsgBox(q); });
    e.addFunction("GetTextInput", [&prompts](const string& m, const string& d) { return prompts.getTextInput(m, d); });
    e.addFunction("RemoveCRLFAndTrim", &script_text::removeCRLFAndTrim);
    e.addFunction("AppendFile", [&files](const string& p, const string& hex) { return files.appendFile(p, hex); });
    e.addFunction("DeleteFile", [&files](const string& p) { return files.deleteFile(p); });
    e.addFunction("SelectFileForSave",
                  [&prompts](const string& f, const string& w) { return prompts.selectFileForSave(f, w); });
    e.addFunction("SelectFileForOpen", [&prompts](const string& w) { return prompts.selectFileForOpen(w); });
    e.addFunction("GetFileSize", [&files](const string& p) { return files.getFileSize(p); });
    e.addFunction("GetFileData", [&files](const string& p) { return files.getFileData(p); });
    e.addFunction("ShowPopupMenu", [&prompts](const string& m) { return prompts.showPopupMenu(m); });
}

void addPassword(script::Engine& e, AdminChannel& channel)
{
    // The password is returned by value, so a string the script stored earlier does not follow a
    // later SetAdminPassword.
    e.addFunction("GetAdminPassword", [&channel]() { return channel.getAdminPassword(); });
    e.addFunction("SetAdminPassword", [&channel](const string& p) { channel.setAdminPassword(p); });
}

// The toolkit's members on the controls, the object first; a null object
// raises a script error through the reference parameter.
void addControlMembers(script::Engine& e)
{
    // No event is sent for this change of selection, so a script callback bound to the choice is
    // not called again by its own update. An index of -1 (wxNOT_FOUND) clears the selection, and
    // GetSelection returns the same value when nothing is selected.
    e.addFunction("SetSelection", [](wxChoice& c, int index) { c.SetSelection(index); });
    e.addFunction("GetSelection", [](wxChoice& c) { return c.GetSelection(); });
    // Returns the page that was selected before, not the new one.
    e.addFunction("SetSelection", [](wxBookCtrlBase& b, unsigned int page) { return b.SetSelection(page); });
    e.addFunction("IsChecked", [](wxCheckBoxBase& c) { return c.IsChecked(); });
    e.addFunction("SetValue", [](wxCheckBox& c, bool on) { c.SetValue(on); });
    e.addFunction("Enable", [](wxWindowBase& w, bool on) { return w.Enable(on); });
    // With force false a close handler may veto the request, and the script then gets false.
    e.addFunction("Close", [](wxWindowBase& w, bool force) { return w.Close(force); });
    // Empties both the list and the text field, since a combo box is a container and a text entry
    // in one.
    e.addFunction("Clear", [](wxComboBox& c) { c.Clear(); });
}

void addListItems(script::Engine& e)
{
    script::Evaluator& ev = e.evaluator();
    e.addFunction("Append", [&ev](wxItemContainer* c, const wxString& item) {
        // deref stands in the charge, so a null container fails before anything is charged, and
        // the plain c->Append below can rely on the pointer.
        ev.chargeElements(kListItemElements * (deref(c).GetCount() + 1));
        c->Append(item);
    });
    // The toolkit's result is dropped: when no item has this text the selection stays as it was
    // and the script is not told.
    e.addFunction("SetStringSelection",
                  [](wxItemContainerImmutable* c, const wxString& text) { deref(c).SetStringSelection(text); });
    e.addFunction("GetClientVersion", &script_text::clientVersion);
}

void addValueMembers(script::Engine& e)
{
    e.addFunction("SetValue", [](wxComboBox& c, const wxString& text) { c.SetValue(text); });
    // Text comes back as wxString here and for wxTextCtrl; a script passes it through StdString
    // before giving it to functions that take a plain string, such as RemoteExec.
    e.addFunction("GetValue", [](wxComboBox& c) { return c.GetValue(); });
    e.addFunction("SetValue", [](wxRadioButton& r, bool on) { r.SetValue(on); });
    e.addFunction("GetValue", [](wxRadioButton& r) { return r.GetValue(); });
    e.addFunction("GetValue", [](wxTextCtrl& t) { return t.GetValue(); });
    e.addFunction("SetValue", [](wxTextCtrlBase& t, const wxString& text) { t.SetValue(text); });
    // Takes a plain UTF-8 string, unlike the SetValue forms for text, which expect a wxString the
    // script has already made.
    e.addFunction("SetLabel",
                  [](wxButton* b, const string& label) { deref(b).SetLabel(script_text::fromUtf8(label)); });
}

} // namespace

ScriptInterface::ScriptInterface(wxWindow& dialog, const wxString& serverName, AdminChannel& channel)
    : parts_(new Parts(dialog, serverName, channel))
{ }

// Defined here, where Parts is complete; in the header the unique_ptr could not delete it.
ScriptInterface::~ScriptInterface() = default;

// Only the prompts count per run. Tokenizers and chosen files are left alone, so one callback can
// go on with what an earlier one created.
void ScriptInterface::startRun()
{
    parts_->prompts.startRun();
}

// The functions go in their fixed order: overloads of one name are tried in
// the order they were added.
void ScriptInterface::registerOn(script::Engine& engine)
{
    // Parts lives on the heap, so this reference stays valid for the registered lambdas after
    // registerOn returns.
    Parts& p = *parts_;
    addBaseClasses(engine);
    addTypes(engine);
    addControlsAndText(engine, p.controls);
    addChannelExec(engine, p.channel);
    addTokenizers(engine, p.tokenizers);
    addPromptsAndFiles(engine, p.prompts, p.files);
    addPassword(engine, p.channel);
    addControlMembers(engine);
    addListItems(engine);
    addValueMembers(engine);
    engine.addFunction("isMR3040", [&p]() { return p.channel.isMR3040(); });
}
