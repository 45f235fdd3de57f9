/*
 * Builds a dialog around a single latency graph and shows it from the constructor, once the layout
 * is in place.
 */
#include "gui/stats/StatisticsViewer.h"

#include "foundation/Language.h"
#include "gui/stats/LatencyGraph.h"

#include <wx/sizer.h>

StatisticsViewer::StatisticsViewer(wxWindow* parent, int pingInterval)
    : wxDialog(parent, wxID_ANY, translate("STATISTICS_BUTTON_LABEL"), wxDefaultPosition, wxSize(500, 300),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER, "dialog"),
      latencyGraph(new LatencyGraph(pingInterval, this))
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 with wxEXPAND makes the graph follow the window's size in both directions.
    sizer->Add(latencyGraph, 1, wxEXPAND, 0);
    SetSizer(sizer);
    SetAutoLayout(true);
    Show();
}

StatisticsViewer::~StatisticsViewer() = default;
