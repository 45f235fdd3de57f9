/*
 * Shows log records as lines in a dialog and keeps that text within fixed bounds. Thread events
 * drive it: a record is formatted, appended and, if serious enough, brings the window up, while
 * clear, show and scroll requests arrive the same way. The text control and the list of line
 * lengths describe the same records and must change together, since old lines are removed by
 * character count. Closing only hides the window, so the text is still there when it is shown
 * again.
 */
#include "gui/log/CustomLogViewerController.h"

#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "foundation/LogLevelPrefix.h"
#include "foundation/ShownText.h"
#include "gui/dialogs/DialogSupport.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

namespace {
constexpr int kWidth = 550;
constexpr int kHeight = 250;
constexpr int kAboveParent = 30;
} // namespace

CustomLogViewerController::CustomLogViewerController(wxWindow* parent, const wxString& logTarget)
{
    window = wxXmlResource::Get()->LoadDialog(parent, "customLogViewer");
    if (!window) {
        wxLogError("The system messages window could not be loaded");
        return;
    }
    // Owned by the window and valid only as long as it is, which is why the handlers test the
    // window before this pointer.
    logText = XRCCTRL(*window, "logTextCtrl", wxTextCtrl);
    if (logText && !logTarget.empty())
        logText->AppendText(wxString::Format(translate("LOG_REDIRECTED_MSG"), logTarget));
    // Bound only once the window has loaded; after a failed load no thread event reaches this
    // object.
    threadEvents =
        EventBindings(this,
                      {
                          onEvent<EVT_ID_LOG_ITEM>(&CustomLogViewerController::handleLogItemEvent),
                          onEvent<EVT_ID_LOG_VIEWER_CLEAR>(&CustomLogViewerController::handleClearLog),
                          onEvent<EVT_ID_SHOW_LOG_VIEWER>(&CustomLogViewerController::showLogViewer),
                          onEvent<EVT_ID_LOG_VIEWER_SCROLL_TO_END>(&CustomLogViewerController::handleScrollToEnd),
                      });
    bindWindowEvents();
    window->SetSize(kWidth, kHeight);
    placeBesideParent(parent);
}

CustomLogViewerController::~CustomLogViewerController()
{
    threadEvents.reset();
    if (window)
        window->Destroy();
}

void CustomLogViewerController::bindWindowEvents()
{
    window->Bind(wxEVT_CLOSE_WINDOW, &CustomLogViewerController::handleClose, this);
    window->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleClearButtonClick, this, XRCID("clearButton"));
    window->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCopyButtonClick, this, XRCID("copyButton"));
    window->Bind(wxEVT_BUTTON, &CustomLogViewerController::handleCloseButtonClick, this, XRCID("closeButton"));
    dialog_support::pressOnEscape(*window, "closeButton");
}

// Puts the left edge at the parent's middle and the top slightly above it: a parent at (100, 200)
// and 800 wide gives (500, 170). Without a parent the window stays where it is.
void CustomLogViewerController::placeBesideParent(wxWindow* parent)
{
    if (!parent)
        return;
    const wxPoint at = parent->GetPosition();
    window->Move(at.x + parent->GetSize().GetWidth() / 2, at.y - kAboveParent);
}

void CustomLogViewerController::stop()
{
    threadEvents.reset();
}

wxString CustomLogViewerController::formatLine(const LogItemEvent& item)
{
    // Milliseconds become whole seconds, the fraction being dropped: 5999 gives 5.
    const wxDateTime when(static_cast<time_t>(item.info.timestampMS / 1000));
    return wxString::Format("%s %s%s\n", when.Format("%Y-%m-%d %H:%M:%S"), logLevelPrefix(item.level),
                            shownText(item.message));
}

void CustomLogViewerController::handleLogItemEvent(const LogItemEvent& item)
{
    if (!window || !logText)
        return;
    appendLine(formatLine(item));
    // wxWidgets numbers its levels from the most severe up, so this covers fatal errors (0),
    // errors (1) and warnings (2), but not plain messages (3).
    if (item.level <= wxLOG_Warning)
        showLogViewer();
}

void CustomLogViewerController::appendLine(const wxString& line)
{
    static const wxString kCut = "[...]\n";
    // The mark and its line break count towards the limit: a line of 3000 characters keeps its
    // first 1018 and gains the 6 of the mark, 1024 in all.
    const wxString shown = line.length() <= kMaxLineChars ? line : line.Left(kMaxLineChars - kCut.length()) + kCut;
    logText->AppendText(shown);
    lineLengths.push_back(static_cast<long>(shown.length()));
    shownChars += shown.length();
    long dropped = 0;
    // Either bound can drop lines, and one long line may push out several short ones. The newest
    // line always stays, as a single line is far below kMaxChars.
    while (lineLengths.size() > kMaxLines || shownChars > kMaxChars) {
        dropped += lineLengths.front();
        shownChars -= static_cast<std::size_t>(lineLengths.front());
        lineLengths.pop_front();
    }
    // The lengths are summed first so that the control is edited once, however many lines go.
    if (dropped > 0)
        logText->Remove(0, dropped);
}

void CustomLogViewerController::handleClearLog()
{
    if (window && logText)
        logText->Clear();
    // Reset along with the text; stale lengths would make appendLine remove characters of newer
    // lines.
    lineLengths.clear();
    shownChars = 0;
}

void CustomLogViewerController::showLogViewer()
{
    if (!window)
        return;
    window->Show();
    window->Iconize(false);
    window->Raise();
    window->SetFocus();
    // Posted rather than called directly; handleScrollToEnd does the scrolling when the event
    // arrives.
    postEvent<EVT_ID_LOG_VIEWER_SCROLL_TO_END>(appObject());
}

void CustomLogViewerController::handleScrollToEnd()
{
    if (window && logText)
        logText->ShowPosition(logText->GetLastPosition());
}

void CustomLogViewerController::handleClose(wxCloseEvent& event)
{
    window->Hide();
    // The veto keeps the dialog alive for the next showLogViewer. A close that cannot be vetoed
    // still only hides it here.
    if (event.CanVeto())
        event.Veto();
}

void CustomLogViewerController::handleClearButtonClick(wxCommandEvent&)
{
    // Only asks for the log to be cleared; the text shown here goes when EVT_ID_LOG_VIEWER_CLEAR
    // arrives.
    postEvent<EVT_ID_CLEAR_LOG>(appObject());
}

void CustomLogViewerController::handleCopyButtonClick(wxCommandEvent&)
{
    if (!window || !logText)
        return;
    if (!wxTheClipboard->Open()) {
        MessageBoxEvent box;
        box.text = "Failed to open the clipboard";
        box.style = MessageBoxEvent::StyleError;
        postEvent<EVT_ID_MESSAGE_BOX>(appObject(), box);
        return;
    }
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(logText->GetValue()));
    wxTheClipboard->Close();
}

void CustomLogViewerController::handleCloseButtonClick(wxCommandEvent&)
{
    window->Hide();
}
