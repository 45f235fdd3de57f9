#pragma once
// The resizable, modeless "Statistics" window holding one latency graph. The
// main window's controller creates it (it shows itself), and destroys it when
// the user closes it; each opening starts with an empty graph.

#include <wx/dialog.h>

class LatencyGraph;

class StatisticsViewer : public wxDialog {
public:
    StatisticsViewer(wxWindow* parent, int pingInterval);
    ~StatisticsViewer() override;

    LatencyGraph* graph() const { return latencyGraph; }

private:
    LatencyGraph* latencyGraph;
};
