// The latency graph drawn into a bitmap and read back pixel by pixel at the
// positions its layout gives: frame, grid, scale, series lines and colours;
// and the statistics window around it.
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "gui/stats/LatencyGraph.h"
#include "gui/stats/StatisticsViewer.h"
#include "payloads/ConnectionEvent.h"
#include "payloads/ConnectionLatencyStatisticPayload.h"
#include "tests/support/gui/EventRecorder.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/Screenshot.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <memory>
#include <vector>

using namespace testing_support;

namespace {
// Sends a sample through the application object, so it reaches the graph as a posted event and not
// by a direct call.
void postSample(uint16_t connection, float latency, const wxString& name = "hub")
{
    ConnectionLatencyStatisticPayload sample;
    sample.connectionId = connection;
    sample.latency = latency;
    sample.connectionName = name;
    postEvent<EVT_ID_LATENCY_STATISTIC>(appObject(), sample);
}

// What the graph drew, with the measures its layout derives from.
struct Drawing {
    // The methods below repeat the graph's layout arithmetic, so a change to its margins has to be
    // made here as well.
    wxImage image;
    int width;
    int height;
    int titleHeight;
    int legend;
    // The 50 pixels are the margins beside the frame, 40 on the left and 10 on the right. A 500
    // pixel wide drawing without a legend leaves 450.
    float plotWidth() const { return static_cast<float>(width - legend - 50); }
    // Again 50 pixels of margin, 10 between title and frame and 40 below the frame.
    float plotHeight() const { return static_cast<float>(height - titleHeight - 50); }
    int top() const { return titleHeight + 10; }
    int bottom() const { return height - 40; }
    // Thirty steps span the plot. At a plot width of 450, sample 15 lies at 15 * 450 / 30 + 40 =
    // 265.
    int sampleX(float i) const { return static_cast<int>(i * plotWidth() / 30 + 40); }
    // Values grow upwards while y grows downwards, hence the subtraction. The height is cut to
    // whole pixels before it is subtracted; cutting the difference instead could land one pixel
    // off the drawn line.
    int valueY(float value, float scale) const { return bottom() - static_cast<int>(value / scale * plotHeight()); }
    wxColour at(int x, int y) const { return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); }
    // Whether any pixel of the rectangle differs from white.
    bool inked(int x0, int y0, int x1, int y1) const
    {
        // Both corners belong to the rectangle, and it has to lie inside the image. With the end
        // before the start nothing is visited and the answer is false.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (at(x, y) != *wxWHITE)
                    return true;
        return false;
    }
};

struct GraphFixture : ::testing::Test {
    // The graph is a child of the frame, and the frame is not shown: these tests paint into a
    // bitmap.
    GraphFixture() : frame(new wxFrame(nullptr, wxID_ANY, "graph")), graph(new LatencyGraph(3, frame)) { }
    ~GraphFixture() override
    {
        // Destroying the frame takes the graph along. The recorder is a member and outlives this
        // body, so it is still there while the pump runs.
        frame->Destroy();
        pumpPending();
    }
    Drawing draw(int width, int height)
    {
        // With 24 bits each channel has its full eight, so the tests can compare colours for
        // equality.
        wxBitmap bitmap(width, height, 24);
        wxMemoryDC dc(bitmap);
        dc.SetFont(*wxNORMAL_FONT);
        graph->paintLatencyGraph(dc, wxSize(width, height));
        // Title and legend are measured through the same context and font that the painting used;
        // another font would shift the computed positions away from the drawn ones.
        Drawing drawn{wxImage(), width, height, dc.GetTextExtent(translate("LATENCY_GRAPH_TITLE")).GetHeight(),
                      static_cast<int>(graph->legendWidth(dc))};
        // The bitmap has to be released from the context before it is converted.
        dc.SelectObject(wxNullBitmap);
        drawn.image = bitmap.ConvertToImage();
        return drawn;
    }
    void feed(uint16_t connection, const std::vector<float>& samples)
    {
        for (float latency : samples)
            postSample(connection, latency, wxString::Format("hub%u", connection));
        // The recorder counts from the start of the test, so the wait needs the running total.
        // After two samples for one connection, feeding two for the next waits until four have
        // arrived.
        const size_t before = received;
        received += samples.size();
        ASSERT_TRUE(pumpUntil([&] { return recorder.count(EVT_ID_LATENCY_STATISTIC) >= before + samples.size(); }));
    }
    wxColour seriesColour(uint16_t connection)
    {
        // The series stores a colour name, looked up here for comparison with pixels. An unknown
        // connection makes at() throw, which fails the test.
        return wxTheColourDatabase->Find(graph->series().at(connection).colourName);
    }

    // Bound before the graph: it sees the samples only when the graph lets
    // them pass on.
    EventRecorder recorder;
    wxFrame* frame;
    LatencyGraph* graph;
    size_t received = 0;
};

const wxColour kGrid(240, 240, 240);
} // namespace

TEST(LatencyScale, TopIsTheNextMultipleOfTenAboveTheWholeMilliseconds)
{
    struct Case {
        float maximum;
        unsigned top;
    };
    // The fraction is cut first: 23.7 becomes 23 and scales to 30, and 99.9 becomes 99 and scales
    // to 100. An exact multiple moves up a step, 30 to 40. Zero stays 0, although 0.4 gives 10.
    for (const Case& c : {Case{23.7f, 30}, Case{30.0f, 40}, Case{0.4f, 10}, Case{0.0f, 0}, Case{99.9f, 100}})
        EXPECT_EQ(LatencyGraph::scaleTop(c.maximum), c.top) << c.maximum;
}

TEST_F(GraphFixture, WithoutSeriesOnlyTitleFrameAndTheUnlabelledGridAreDrawn)
{
    const Drawing d = draw(500, 300);
    EXPECT_EQ(d.legend, 0);
    EXPECT_EQ(d.at(40, d.top() + 20), *wxBLACK) << "left edge of the frame";
    EXPECT_EQ(d.at(d.width - 10, d.top() + 20), *wxBLACK) << "right edge of the frame";
    EXPECT_EQ(d.at(100, d.bottom()), *wxBLACK) << "bottom edge of the frame";
    // Row 5 of ten is half way down the plot, and column 15 of thirty half way across.
    const int row5 = static_cast<int>(static_cast<float>(d.top()) + 5 * d.plotHeight() / 10);
    const int column15 = d.sampleX(15);
    // Three pixels beside the crossing, so this point proves the horizontal line alone and the
    // next one the vertical line alone.
    EXPECT_EQ(d.at(column15 + 3, row5), kGrid);
    EXPECT_EQ(d.at(column15, row5 + 3), kGrid);
    // The strip ends at x 35, short of the frame's left edge at 40, so the frame does not count as
    // ink.
    EXPECT_FALSE(d.inked(0, d.top() - 4, 35, d.height - 1)) << "no scale labels";
    EXPECT_FALSE(d.inked(0, d.bottom() + 2, d.width - 1, d.height - 1)) << "no time labels";
}

TEST_F(GraphFixture, LargestSampleOf23Point7ScalesTo30AndTheLinesStandWhereThatScalePutsThem)
{
    // New samples enter at the right: these three take positions 27, 28 and 29. The two equal
    // values give a level piece between 27 and 28 that can be probed at its middle.
    feed(7, {15, 15, 23.7f});
    ASSERT_EQ(recorder.count(EVT_ID_LATENCY_STATISTIC), 3u) << "samples pass on to other handlers";
    const Drawing d = draw(500, 300);
    const wxColour colour = seriesColour(7);
    const int flatY = d.valueY(15, 30);
    EXPECT_EQ(d.at((d.sampleX(27) + d.sampleX(28)) / 2, flatY), colour);
    // On a scale of 20 the value 15 would lie at three quarters of the height, on 30 it lies at
    // half.
    EXPECT_NE(d.at((d.sampleX(27) + d.sampleX(28)) / 2, d.valueY(15, 20)), colour);
    EXPECT_TRUE(d.inked(0, d.top() + 5, 35, d.bottom() - 5)) << "the grid rows are labelled";
    EXPECT_TRUE(d.inked(40, d.bottom() + 6, d.width - 1, d.height - 1)) << "time labels";
    EXPECT_TRUE(d.inked(d.width - 5 - d.legend, d.top(), d.width - 6, d.top() + d.titleHeight - 1)) << "legend";
    // The positions before the three samples hold zero. The probe is two pixels beside a grid
    // column and one above the frame, where a line at zero might otherwise show.
    EXPECT_EQ(d.at(d.sampleX(5) + 2, d.bottom() - 1), *wxWHITE) << "zero samples draw no line";
}

TEST_F(GraphFixture, LargestSampleOfExactly30ScalesTo40)
{
    feed(8, {30, 30});
    const Drawing d = draw(500, 300);
    const int middle = (d.sampleX(28) + d.sampleX(29)) / 2;
    // With the scale at 40 the line runs at three quarters of the height. Scaled to 30 it would
    // run along the top edge, which the next check rules out.
    EXPECT_EQ(d.at(middle, d.valueY(30, 40)), seriesColour(8));
    EXPECT_NE(d.at(middle, d.top() + 1), seriesColour(8));
}

TEST_F(GraphFixture, TheTwentyFirstSeriesTakesTheFirstColourAgain)
{
    // The series lie at 5 to 25 milliseconds, one apart, so no two lines cover each other and the
    // largest value gives a scale of 30.
    for (uint16_t n = 0; n < 21; ++n)
        feed(static_cast<uint16_t>(100 + n), {static_cast<float>(5 + n), static_cast<float>(5 + n)});
    // The tall drawing gives each millisecond about twenty pixels, enough to tell neighbouring
    // lines apart.
    const Drawing d = draw(640, 720);
    const int middle = (d.sampleX(28) + d.sampleX(29)) / 2;
    const wxColour first = d.at(middle, d.valueY(5, 30));
    const wxColour second = d.at(middle, d.valueY(6, 30));
    const wxColour twentyFirst = d.at(middle, d.valueY(25, 30));
    EXPECT_EQ(first, seriesColour(100));
    EXPECT_EQ(twentyFirst, first);
    EXPECT_NE(second, first);
    // Connection 120 is the twenty-first, so the palette has wrapped after twenty colours.
    EXPECT_EQ(graph->series().at(120).colourName, graph->series().at(100).colourName);
}

TEST_F(GraphFixture, AConnectionThatIsNoLongerConnectedLosesItsLine)
{
    feed(3, {12, 12});
    feed(4, {8, 8});
    ConnectionEvent loggedIn;
    loggedIn.connectionId = 4;
    // The state is a set of bits. Connection 4 gets an event as well, which shows that a state
    // with the connected bit keeps the line.
    loggedIn.state = ConnectionEvent::StateConnected | ConnectionEvent::StateLoggedIn;
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), loggedIn);
    ConnectionEvent closed;
    closed.connectionId = 3;
    closed.state = ConnectionEvent::StateClosed;
    postEvent<EVT_ID_CONNECTION_EVENT>(appObject(), closed);
    ASSERT_TRUE(recorder.waitFor(EVT_ID_CONNECTION_EVENT)) << "connection events pass on";
    // The closing event was posted second, so the queue is run on before the series are examined.
    ASSERT_TRUE(pumpPosted());
    EXPECT_EQ(graph->series().count(3), 0u);
    EXPECT_EQ(graph->series().count(4), 1u);
    const Drawing d = draw(500, 300);
    const int middle = (d.sampleX(28) + d.sampleX(29)) / 2;
    // The largest remaining value is 8, so the scale drops to 10. With connection 3 still counted,
    // its 12 would have kept it at 20.
    EXPECT_EQ(d.at(middle, d.valueY(8, 10)), seriesColour(4));
}

TEST_F(GraphFixture, APanelSmallerThanTheMarginsDrawsNoPlot)
{
    feed(5, {20, 20});
    // The first size leaves 10 pixels of width before the legend is taken off, the second has a
    // negative plot height, and the third is too small both ways.
    for (const wxSize& size : {wxSize(60, 300), wxSize(500, 40), wxSize(10, 10)}) {
        const Drawing d = draw(size.x, size.y);
        EXPECT_FALSE(d.inked(0, d.top(), d.width - 1, d.height - 1)) << size.x << "x" << size.y;
    }
}

TEST(StatisticsViewer, ShowsTwoSeriesInItsWindow)
{
    auto* viewer = new StatisticsViewer(nullptr, 3);
    // Nothing here calls Show: the viewer brings itself up when it is constructed.
    ASSERT_TRUE(pumpUntil([&] { return viewer->IsShownOnScreen(); }));
    EXPECT_EQ(viewer->GetTitle(), "Statistics");
    const float first[] = {12, 14, 13, 18, 22, 17, 15, 14, 16, 19};
    const float second[] = {4, 5, 7, 6, 5, 4, 6, 8, 7, 6};
    // The size of the first array bounds both, so the two must stay equally long.
    for (size_t i = 0; i < std::size(first); ++i) {
        postSample(1, first[i], "usbserver-a");
        postSample(2, second[i], "usbserver-b");
    }
    ASSERT_TRUE(pumpUntil([&] { return viewer->graph()->series().size() == 2; }));
    // Both series exist after the first pair of samples; the pump lets the rest through before the
    // picture is taken.
    pumpPending();
    EXPECT_FALSE(saveScreenshot("statistics_viewer", viewer).empty());
    viewer->Destroy();
    pumpPending();
}
