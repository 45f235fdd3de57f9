#include "gui/messages/MessageBoxes.h"

#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/ShownText.h"
#include "gui/EmbeddedIcon.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

namespace {
constexpr int kRowIconSize = 24;
// Room beside a row's icon and text, as the control leaves when it measures.
constexpr int kColumnMargin = 16;

// A text that a window shows cut goes to the log whole, so that nothing
// the person was told is lost.
void logWholeIfCut(const wxString& text)
{
    if (isTooLongToShow(text))
        wxLogMessage("A message of %zu characters is shown cut; in full: %s", text.length(), text);
}

wxString shownMessage(const wxString& text)
{
    logWholeIfCut(text);
    return shownText(text);
}

// In the order of the row image indices.
constexpr const char* kRowIcons[] = {"sign-error-icon.png", "sign-warning-icon.png", "sign-info-icon.png"};

// A row holds one line. A message's line breaks (one stands at the end of a
// text whose last placeholder was left empty) would have the list draw the
// row cut off with an ellipsis, however wide its column.
wxString oneLine(const wxString& text)
{
    wxString line = text;
    line.Replace("\r\n", " ");
    line.Replace("\n", " ");
    line.Replace("\r", " ");
    return line.Strip(wxString::trailing);
}
} // namespace

MessageBoxes::MessageBoxes(wxWindow* parentWindow) : parent(parentWindow) { }

MessageBoxes::~MessageBoxes()
{
    if (!listMsgBox)
        return;
    listMsgBox->Unbind(wxEVT_BUTTON, &MessageBoxes::handleListMsgBoxOk, this, XRCID("okButton"));
    listMsgBox->Unbind(wxEVT_CLOSE_WINDOW, &MessageBoxes::handleListMsgBoxClose, this);
    listMsgBox->Destroy();
}

int MessageBoxes::rowImageOfStyle(int style)
{
    if (style & wxICON_ERROR)
        return 0;
    if (style & wxICON_WARNING)
        return 1;
    return 2;
}

wxDialog* MessageBoxes::listWindow()
{
    return listMsgBox.get();
}

void MessageBoxes::handleDisplaySingleMessageBox(const MessageBoxEvent& message)
{
    if (singleBoxOpen) {
        listMessage(message.text, message.style);
        return;
    }
    singleBoxOpen = true;
    wxMessageBox(shownMessage(message.text), kProductDisplayName, message.style, nullptr);
    singleBoxOpen = false;
}

void MessageBoxes::handleDisplayCoalescableMessageBox(const MessageBoxEvent& message)
{
    listMessage(message.text, message.style);
}

void MessageBoxes::listMessage(const wxString& text, int style)
{
    if (listMsgBoxLoaded && !listMsgBox)
        return;
    if (!listMsgBoxLoaded && !loadListWindow()) {
        wxLogError("The message list window could not be loaded; message: %s", text);
        return;
    }
    addRow(text, style);
    if (showListMsgBoxOnNext) {
        showListMsgBoxOnNext = false;
        listMsgBox->Show();
        listMsgBox->Raise();
    }
}

bool MessageBoxes::loadListWindow()
{
    wxDialog* window = wxXmlResource::Get()->LoadDialog(parent, "ListMsgBox");
    if (!window)
        return false;
    list = XRCCTRL(*window, "mainListCtrl", wxListCtrl);
    if (!list) {
        window->Destroy();
        return false;
    }
    listMsgBox = window;
    window->SetTitle(kProductDisplayName);
    window->Bind(wxEVT_BUTTON, &MessageBoxes::handleListMsgBoxOk, this, XRCID("okButton"));
    window->Bind(wxEVT_CLOSE_WINDOW, &MessageBoxes::handleListMsgBoxClose, this);
    list->SetFont(window->GetFont());
    list->InsertColumn(0, "Message", wxLIST_FORMAT_LEFT);
    window->SetSize(550, 80);
    window->Centre(wxBOTH);
    auto* images = new wxImageList(kRowIconSize, kRowIconSize, true);
    for (const char* name : kRowIcons)
        images->Add(loadEmbeddedBitmap(name));
    list->AssignImageList(images, wxIMAGE_LIST_SMALL);
    listMsgBoxLoaded = true;
    showListMsgBoxOnNext = true;
    return true;
}

void MessageBoxes::addRow(const wxString& text, int style)
{
    const wxString line = oneLine(shownText(text));
    const int image = rowImageOfStyle(style);
    if (unlisted == 0 && listMsgBoxRowCount > 0 && line == lastRowText && image == lastRowImage) {
        ++lastRowRepeats;
        list->SetItemText(listMsgBoxRowCount - 1, wxString::Format("%s (x%zu)", line, lastRowRepeats));
    } else if (listMsgBoxRowCount >= kListRows) {
        countUnlisted(text);
    } else {
        logWholeIfCut(text);
        list->InsertItem(listMsgBoxRowCount, line, image);
        ++listMsgBoxRowCount;
        lastRowText = line;
        lastRowImage = image;
        lastRowRepeats = 1;
    }
    fitColumn(list->GetItemCount() - 1);
    list->Refresh();
    list->SetFocus();
}

void MessageBoxes::fitColumn(long row)
{
    list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    // The control measures a row when it is inserted, not when its text
    // grows: a repeat's count appended later would be cut off.
    const int wanted = list->GetTextExtent(list->GetItemText(row)).x + kRowIconSize + kColumnMargin;
    if (wanted > list->GetColumnWidth(0))
        list->SetColumnWidth(0, wanted);
}

void MessageBoxes::countUnlisted(const wxString& text)
{
    wxLogMessage("A message beyond the %d rows of the message list: %s", kListRows, text);
    const wxString row = wxString::Format("%zu more messages are in the log", ++unlisted);
    if (unlisted == 1)
        list->InsertItem(listMsgBoxRowCount, row, rowImageOfStyle(0));
    else
        list->SetItemText(listMsgBoxRowCount, row);
}

void MessageBoxes::handleListMsgBoxOk(wxCommandEvent&)
{
    dismissListWindow();
}

void MessageBoxes::handleListMsgBoxClose(wxCloseEvent&)
{
    dismissListWindow();
}

// The window stays loaded, hidden and empty; the next message shows it.
void MessageBoxes::dismissListWindow()
{
    list->DeleteAllItems();
    listMsgBoxRowCount = 0;
    lastRowText.clear();
    lastRowImage = -1;
    lastRowRepeats = 0;
    unlisted = 0;
    listMsgBox->Hide();
    showListMsgBoxOnNext = true;
}
