#pragma once
// The About dialog: product name and version, the web site as a link, and
// the licence text. Built for one request: the constructor runs the dialog
// modally and returns when it is closed. Left through its Statistics button,
// it asks for the statistics viewer (EVT_ID_SHOW_STATISTICS) once it has
// closed; the service GUI has no such button, since latency samples exist
// only in the process that holds the server connections.

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/object.h>

class Application;

class AboutController : public wxObject {
public:
    AboutController(wxWindow* parent, Application* application);
    ~AboutController() override;
    AboutController(const AboutController&) = delete;
    AboutController& operator=(const AboutController&) = delete;

    // Whether the dialog was left through the Statistics button.
    bool statisticsRequested() const { return statistics; }

private:
    bool fill(Application* application);
    void handleStatisticsButtonClick(wxCommandEvent& event);

    wxDialog dialog;
    bool statistics = false;
};
