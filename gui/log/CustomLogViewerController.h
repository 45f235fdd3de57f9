#pragma once
// The "System Messages" window: the client's log records as text lines, with
// Clear and Copy. It is fed only by the in-memory log (EVT_ID_LOG_ITEM) and
// pops up when a fatal error, an error or a warning is logged; with the log
// going elsewhere it shows one line saying where. Created hidden by the main
// window's controller, which calls stop() at its shutdown and deletes it
// afterwards. Main thread only.
//
// The window keeps the newest kMaxLines lines (the in-memory log's own bound)
// and at most kMaxChars characters of them, so that its text does not grow
// for the life of the process, nor with a few huge records. A line longer
// than kMaxLineChars is cut there with a mark: the text control lays a line
// out whole, and one of megabytes takes it minutes.

#include "contract/EventBindings.h"
#include "foundation/LogItemEvent.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/weakref.h>

#include <cstddef>
#include <deque>

class wxTextCtrl;
class wxWindow;

class CustomLogViewerController : public wxEvtHandler {
public:
    static constexpr std::size_t kMaxLines = 10000;
    static constexpr std::size_t kMaxChars = 1'000'000;
    static constexpr std::size_t kMaxLineChars = 1024;

    // `logTarget`: empty for the in-memory log, else where the log went (a
    // file path, "OSEventLog", or "service" in the service GUI).
    CustomLogViewerController(wxWindow* parent, const wxString& logTarget);
    ~CustomLogViewerController() override;
    CustomLogViewerController(const CustomLogViewerController&) = delete;
    CustomLogViewerController& operator=(const CustomLogViewerController&) = delete;

    void showLogViewer();
    // Unbinds the thread events; after it no record reaches the window.
    void stop();

    // "2020-11-23 07:02:36 ERROR :text\n": local time of the record, level
    // prefix, message.
    static wxString formatLine(const LogItemEvent& item);

    // For the window tests.
    wxDialog* dialog() const { return window.get(); }
    wxTextCtrl* textControl() const { return logText; }

private:
    void handleLogItemEvent(const LogItemEvent& item);
    void handleClearLog();
    void handleScrollToEnd();
    void handleClose(wxCloseEvent& event);
    void handleClearButtonClick(wxCommandEvent& event);
    void handleCopyButtonClick(wxCommandEvent& event);
    void handleCloseButtonClick(wxCommandEvent& event);

    void appendLine(const wxString& line);
    void bindWindowEvents();
    void placeBesideParent(wxWindow* parent);

    // Its parent, the main frame, is destroyed first at shutdown and takes
    // its child windows with it; the window is watched, not held, so that
    // this object destroys it only when it is still there.
    wxWeakRef<wxDialog> window;
    wxTextCtrl* logText = nullptr;
    // The length of each line in the control, oldest first, for dropping the
    // oldest when the bound is passed.
    std::deque<long> lineLengths;
    std::size_t shownChars = 0;
    EventBindings threadEvents;
};
