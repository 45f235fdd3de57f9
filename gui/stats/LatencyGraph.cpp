/*
 * Collects round-trip samples per connection and paints them as a line chart. Thread events change
 * a map of entries keyed by connection id and then ask for a repaint; nothing is drawn outside the
 * paint pass. That pass measures the panel, the title and the legend into one Geometry, then draws
 * the frame, the grid, the scale and the series in that order, so that later steps lie over
 * earlier ones. All steps take the scale's top value from the same call, so labels and lines
 * agree.
 */
#include "gui/stats/LatencyGraph.h"

#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/ConnectionLatencyStatisticPayload.h"

#include <wx/dc.h>
#include <wx/dcclient.h>

#include <algorithm>

const char* const LatencyGraph::kColourNames[kColourCount] = {"AQUAMARINE",
                                                              "BLACK",
                                                              "BLUE",
                                                              "BLUE VIOLET",
                                                              "BROWN",
                                                              "CADET BLUE",
                                                              "CORAL",
                                                              "CORNFLOWER BLUE",
                                                              "CYAN",
                                                              "DARK GREY",
                                                              "DARK GREEN",
                                                              "DARK OLIVE GREEN",
                                                              "DARK ORCHID",
                                                              "DARK SLATE BLUE",
                                                              "DARK SLATE GREY",
                                                              "DARK TURQUOISE",
                                                              "DIM GREY",
                                                              "FIREBRICK",
                                                              "FOREST GREEN",
                                                              "TAN"};

namespace {
// Shared by every graph of the program and never reset, so that a reopened
// viewer does not give its first line the colour the last one had.
uint8_t colourCursor = 0;

constexpr int kLeftMargin = 40;
// Both margins of one direction together: 40 left and 10 right of the plot, or 10 between title
// and plot and 40 below it.
constexpr int kMargins = 50;
constexpr int kRows = 10;
const wxColour kGridColour(240, 240, 240);
const wxColour kFaintText(200, 200, 200);

// Cuts towards zero, so 12.9 becomes 12; pixel positions and labels all round this same way.
int truncated(float value)
{
    return static_cast<int>(value);
}
} // namespace

// The measures every drawing step shares, in the panel's pixels.
struct LatencyGraph::Geometry {
    int width;
    int height;
    int legend;
    int titleHeight;
    int top;
    float plotWidth;
    float plotHeight;
    float colStep;
    float rowStep;
    // The same line as top + plotHeight: with a height of 300 and a title of 15, top is 25,
    // plotHeight 235 and the bottom 260.
    int bottom() const { return height - 40; }
};

LatencyGraph::LatencyGraph(int interval, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      pingInterval(interval)
{
    Bind(wxEVT_PAINT, &LatencyGraph::handlePaint, this);
    threadEvents = EventBindings(this,
                                 {
                                     onEvent<EVT_ID_LATENCY_STATISTIC>(&LatencyGraph::addLatencySample),
                                     onEvent<EVT_ID_CONNECTION_EVENT>(&LatencyGraph::handleConnectionEvent),
                                 });
}

LatencyGraph::~LatencyGraph()
{
    // The handlers work on the entries, so the bindings go while the map still exists.
    threadEvents.reset();
}

// Looks through the whole window of every series, so one high sample keeps the scale up until it
// has been shifted out or its connection is removed.
float LatencyGraph::maxLatency() const
{
    float maximum = 0;
    for (const auto& [id, entry] : entries)
        maximum = std::max(maximum, *std::max_element(entry.samples.begin(), entry.samples.end()));
    return maximum;
}

unsigned LatencyGraph::legendWidth(wxDC& dc) const
{
    wxCoord widest = 0;
    for (const auto& [id, entry] : entries)
        widest = std::max(widest, dc.GetTextExtent(wxString::Format("%s (%u)", entry.name, id)).GetWidth());
    return static_cast<unsigned>(widest);
}

// The result lies strictly above the maximum, so no line reaches the frame's top edge: 0.5 gives
// 10, 47.9 gives 50, and 50 gives 60.
unsigned LatencyGraph::scaleTop(float maximum)
{
    if (maximum == 0)
        return 0;
    return 10 * (static_cast<unsigned>(truncated(maximum)) / 10) + 10;
}

void LatencyGraph::addLatencySample(wxThreadEvent& event, const ConnectionLatencyStatisticPayload& sample)
{
    event.Skip();
    // The first sample under an id fixes the series' name and colour; a different name in a later
    // sample is ignored for as long as the entry exists.
    auto found = entries.find(sample.connectionId);
    if (found == entries.end()) {
        found =
            entries.emplace(sample.connectionId, LatencyEntry(sample.connectionName, kColourNames[colourCursor])).first;
        // Moves on only when a series is created. After index 19 comes 0, so the 21st series takes
        // the first colour again.
        colourCursor = static_cast<uint8_t>((colourCursor + 1) % kColourCount);
    }
    found->second.addSample(sample.latency);
    Refresh();
}

void LatencyGraph::handleConnectionEvent(wxThreadEvent& event, const ConnectionEvent& connection)
{
    event.Skip();
    if (!ConnectionEvent::isConnected(connection.state)) {
        // Erasing an id that has no entry does nothing. If samples come again under this id, they
        // start a new entry with an empty window and the next colour.
        entries.erase(connection.connectionId);
        Refresh();
    }
}

void LatencyGraph::handlePaint(wxPaintEvent&)
{
    // The toolkit requires a wxPaintDC in every paint handler, even when nothing is drawn: without
    // it the area stays marked as needing a repaint on some platforms.
    wxPaintDC dc(this);
    paintLatencyGraph(dc, GetClientSize());
}

// Find gives an invalid colour for a name it does not know, so a name added to kColourNames must
// be one of the toolkit's database.
wxColour LatencyGraph::colourOf(const wxString& name)
{
    return colourDatabase.Find(name);
}

void LatencyGraph::paintLatencyGraph(wxDC& dc, const wxSize& size)
{
    dc.Clear();
    Geometry g{};
    g.width = size.GetWidth();
    g.height = size.GetHeight();
    // Measured before the plot, because the plot gets only the width that the widest legend text
    // leaves over.
    g.legend = static_cast<int>(legendWidth(dc));
    const wxString title = translate("LATENCY_GRAPH_TITLE");
    const wxSize titleSize = dc.GetTextExtent(title);
    g.titleHeight = titleSize.GetHeight();
    g.top = g.titleHeight + 10;
    g.plotWidth = static_cast<float>(g.width - g.legend - kMargins);
    g.plotHeight = static_cast<float>(g.height - g.titleHeight - kMargins);
    g.colStep = g.plotWidth / static_cast<float>(LatencyEntry::kSampleCount);
    g.rowStep = g.plotHeight / static_cast<float>(kRows);

    dc.SetPen(*wxBLACK_PEN);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(title, (g.width - titleSize.GetWidth()) / 2, 5);
    // A panel smaller than the margins has no room for a plot.
    if (g.plotWidth <= 0 || g.plotHeight <= 0)
        return;
    dc.SetBrush(*wxWHITE_BRUSH);
    // One pixel wider and higher than the plot (49 instead of kMargins), so that the border's
    // right and bottom edges fall on the plot's end.
    dc.DrawRectangle(kLeftMargin, g.top, g.width - g.legend - 49, g.height - g.titleHeight - 49);

    const unsigned scale = scaleTop(maxLatency());
    // Without a sample above 0 the scale is 0: the empty grid is still drawn, but the return below
    // keeps drawSeries from dividing by zero.
    drawGrid(dc, g, scale);
    if (scale == 0)
        return;
    drawScaleAndTime(dc, g, scale);
    drawSeries(dc, g, scale);
}

void LatencyGraph::drawGrid(wxDC& dc, const Geometry& g, unsigned scale)
{
    dc.SetPen(wxPen(kGridColour, 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(kFaintText);
    const float s = static_cast<float>(scale);
    for (int k = 1; k < kRows; ++k) {
        const float y = static_cast<float>(g.top) + static_cast<float>(k) * g.rowStep;
        dc.DrawLine(41, truncated(y), g.width - 11 - g.legend, truncated(y));
        if (scale == 0)
            continue;
        // Labels count down from the top. The scale is a multiple of 10, so each tenth is whole: a
        // scale of 50 gives 45 for k = 1 and 5 for k = 9.
        const wxString label =
            wxString::Format("%u", static_cast<unsigned>(truncated(s - static_cast<float>(k) * (s / kRows))));
        const wxSize labelSize = dc.GetTextExtent(label);
        // Right-aligned to x = 35, where the ticks of the top and zero labels begin, and centred
        // on its grid line.
        dc.DrawText(label, 35 - labelSize.GetWidth(), truncated(y - static_cast<float>(labelSize.GetHeight()) / 2));
    }
    // These 29 lines stand at the x positions of samples 1 to 29; sample 0 lies on the frame's
    // left edge. They start and stop one pixel inside the frame to leave its border intact.
    for (size_t i = 1; i < LatencyEntry::kSampleCount; ++i) {
        const int x = truncated(kLeftMargin + static_cast<float>(i) * g.colStep);
        dc.DrawLine(x, g.titleHeight + 11, x, g.height - 41);
    }
}

void LatencyGraph::drawScaleAndTime(wxDC& dc, const Geometry& g, unsigned scale)
{
    dc.SetPen(*wxBLACK_PEN);
    dc.SetTextForeground(*wxBLACK);
    const int bottom = g.bottom();
    dc.DrawText("0ms", 5, truncated(static_cast<float>(bottom) - static_cast<float>(g.titleHeight) / 2));
    dc.DrawLine(35, bottom, 40, bottom);
    dc.DrawLine(40, bottom, 40, bottom + 5);
    dc.DrawText(wxString::Format("%ums", scale), 5,
                truncated(static_cast<float>(g.top) - static_cast<float>(g.titleHeight) / 2));
    dc.DrawLine(35, g.top, 40, g.top);

    // The newest sample has index 29 of 30 columns, so it stands one column left of the frame's
    // right edge, and the label goes under it there.
    const int nowX = truncated(static_cast<float>(LatencyEntry::kSampleCount - 1) * g.colStep + kLeftMargin);
    const wxString now = translate("LATENCY_NOW");
    dc.DrawText(now, nowX - dc.GetTextExtent(now).GetWidth() / 2, bottom + 5);
    dc.DrawLine(nowX, bottom, nowX, bottom + 5);

    // The translated text is itself the format string, so every language's version needs exactly
    // one conversion that takes an int.
    const wxString agoFormat = translate("LATENCY_NSEC_AGO");
    // With a ping interval of 4 seconds the left end reads 120 and the middle 60. Half the span is
    // always whole, since the sample count is even.
    const int span = static_cast<int>(LatencyEntry::kSampleCount) * pingInterval;
    dc.DrawText(wxString::Format(agoFormat, span), kLeftMargin, bottom + 5);
    dc.SetTextForeground(kFaintText);
    const wxString middle = wxString::Format(agoFormat, truncated(static_cast<float>(span) * 0.5f));
    const float middleWidth = static_cast<float>(dc.GetTextExtent(middle).GetWidth());
    dc.DrawText(middle, truncated(g.plotWidth * 0.5f + kLeftMargin - middleWidth * 0.5f), bottom + 5);
}

void LatencyGraph::drawSeries(wxDC& dc, const Geometry& g, unsigned scale)
{
    const float s = static_cast<float>(scale);
    const int bottom = g.bottom();
    // The legend follows the map's order, by ascending connection id, with one title height per
    // row.
    int row = 0;
    for (const auto& [id, entry] : entries) {
        const wxColour colour = colourOf(entry.colourName);
        dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
        dc.SetTextForeground(colour);
        dc.DrawText(wxString::Format("%s (%u)", entry.name, id), g.width - 5 - g.legend, g.top + row * g.titleHeight);
        ++row;
        for (size_t i = 0; i + 1 < LatencyEntry::kSampleCount; ++i) {
            const float a = entry.samples[i];
            const float b = entry.samples[i + 1];
            // 0 stands for "no sample yet", so a segment needs both of its ends. A new series
            // therefore shows only its legend text until its second sample has come.
            if (a == 0 || b == 0)
                continue;
            // Heights are measured up from the bottom: with a scale of 50 and a plotHeight of 235,
            // a sample of 25 lies 117 pixels above it.
            dc.DrawLine(truncated(static_cast<float>(i) * g.colStep + kLeftMargin),
                        bottom - truncated(a / s * g.plotHeight),
                        truncated(static_cast<float>(i + 1) * g.colStep + kLeftMargin),
                        bottom - truncated(b / s * g.plotHeight));
        }
    }
}
