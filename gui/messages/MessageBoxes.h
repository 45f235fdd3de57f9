#pragma once
// The two ways the program tells the user something that some part of it
// posted as a MessageBoxEvent: a modal box of its own (EVT_ID_MESSAGE_BOX),
// or one row in the "ListMsgBox" window (EVT_ID_LIST_MESSAGE_BOX), which
// gathers messages that come in bursts so that the user is not flooded with
// boxes. The main window's controller owns one of these and hands both
// thread events to it; everything runs on the main thread.
//
// One modal box at a time: while a box is open its loop delivers the
// events that come meanwhile, and a box opened from there would open inside
// it, and the next inside that (a server's thousands of notices nested
// boxes until the stack ran out). A message that comes while a box is open
// goes to the list window instead, as a burst of messages does. The list
// holds at most kListRows rows: a message that repeats the last row only
// counts there ("(x3)"), and one beyond the last row is counted in a row of
// its own and written to the log, so that nothing is lost.

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/weakref.h>

class MessageBoxEvent;
class wxListCtrl;
class wxWindow;

class MessageBoxes : public wxEvtHandler {
public:
    // The list window is loaded with `parent` (the main frame) as its parent
    // when its first message arrives.
    explicit MessageBoxes(wxWindow* parent);
    ~MessageBoxes() override;
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    // EVT_ID_MESSAGE_BOX: a modal box without parent; returns when the user
    // has closed it.
    void handleDisplaySingleMessageBox(const MessageBoxEvent& message);
    // EVT_ID_LIST_MESSAGE_BOX: one more row in the list window.
    void handleDisplayCoalescableMessageBox(const MessageBoxEvent& message);

    static constexpr int kListRows = 200;

    // The row image of a message style: 0 error, 1 warning, 2 information.
    static int rowImageOfStyle(int style);

    // For the window tests: the list window (nullptr until loaded), its list
    // and the index the next row takes.
    wxDialog* listWindow();
    wxListCtrl* listControl() const { return list; }
    int rowCount() const { return listMsgBoxRowCount; }

private:
    // Adds the message to the list window, loading and showing it.
    void listMessage(const wxString& text, int style);
    bool loadListWindow();
    void addRow(const wxString& text, int style);
    // The row that counts the messages beyond the list's rows.
    void countUnlisted(const wxString& text);
    // Widens the column to the whole text of the row (the last, which
    // each message changes).
    void fitColumn(long row);
    void handleListMsgBoxOk(wxCommandEvent& event);
    // A window manager closes the window (its title bar, Alt+F4) even
    // without a close box; that close is taken as OK, or the window would
    // hide with its rows and never show again.
    void handleListMsgBoxClose(wxCloseEvent& event);
    void dismissListWindow();

    wxWindow* parent;
    // Loaded on first use; whether it is loaded is this object's own state,
    // so that a second controller in the same process loads its own window.
    // The parent deletes its child windows when it goes first, so the
    // window is watched, not held: this object destroys it only when it is
    // still there.
    wxWeakRef<wxDialog> listMsgBox;
    bool listMsgBoxLoaded = false;
    wxListCtrl* list = nullptr;
    bool showListMsgBoxOnNext = false;
    int listMsgBoxRowCount = 0;
    // The last row's line and image, and how often it came in a row.
    wxString lastRowText;
    int lastRowImage = -1;
    size_t lastRowRepeats = 0;
    size_t unlisted = 0;
    bool singleBoxOpen = false;
};
