#pragma once
// A line chart of the keep-alive round trips of every connected server: one
// coloured line per connection over its last 30 pings, with a title, a
// millisecond scale on the left, a time scale below and a legend on the
// right. Samples come as EVT_ID_LATENCY_STATISTIC; a connection that is no
// longer connected (EVT_ID_CONNECTION_EVENT) loses its line. Both events pass
// on to their other handlers. Main thread only.

#include "contract/EventBindings.h"
#include "gui/stats/LatencyEntry.h"

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>

#include <cstdint>
#include <map>

class wxDC;

class LatencyGraph : public wxPanel {
public:
    // The colours a new series takes in turn, program-wide.
    static constexpr std::size_t kColourCount = 20;
    static const char* const kColourNames[kColourCount];

    // `pingInterval` in seconds, for the time labels only.
    LatencyGraph(int pingInterval, wxWindow* parent);
    ~LatencyGraph() override;

    // Draws the whole graph for a surface of `size`; the paint handler gives
    // the panel's size.
    void paintLatencyGraph(wxDC& dc, const wxSize& size);

    // The largest sample of all series, 0 with none.
    float maxLatency() const;
    // The widest legend text in the DC's font, 0 with no series.
    unsigned legendWidth(wxDC& dc) const;
    // The value at the top of the scale: the next multiple of 10 above the
    // whole milliseconds of `maximum`; 0 for 0.
    static unsigned scaleTop(float maximum);

    const std::map<uint16_t, LatencyEntry>& series() const { return entries; }

    void addLatencySample(wxThreadEvent& event, const ConnectionLatencyStatisticPayload& sample);
    void handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection);

private:
    struct Geometry;

    void handlePaint(wxPaintEvent& event);
    void drawGrid(wxDC& dc, const Geometry& g, unsigned scale);
    void drawScaleAndTime(wxDC& dc, const Geometry& g, unsigned scale);
    void drawSeries(wxDC& dc, const Geometry& g, unsigned scale);
    wxColour colourOf(const wxString& name);

    const int pingInterval;
    wxColourDatabase colourDatabase;
    std::map<uint16_t, LatencyEntry> entries;
    EventBindings threadEvents;
};
