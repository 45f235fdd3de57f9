// How floods of records from one place are folded, on a clock the test moves.
#include "foundation/LogFolding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

struct Folding : ::testing::Test {
    TimePoint now{};
    LogFolding folding{[this] { return now; }};
    std::vector<LogFolding::Record> ended;

    // Records from one place (or from none); how many were admitted.
    size_t log(size_t count, int line, const char* text = "flood")
    {
        size_t admitted = 0;
        const wxLogRecordInfo info(line ? "Source.cpp" : nullptr, line, "f", nullptr);
        for (size_t i = 0; i < count; ++i)
            admitted += folding.admit(wxLOG_Warning, wxString::Format("%s %zu", text, i), info, ended) ? 1 : 0;
        return admitted;
    }
};

TEST_F(Folding, EachPlaceWritesItsShareOfAWindowAndCountsTheRest)
{
    EXPECT_EQ(log(1000, 10), LogFolding::kWrittenPerWindow);
    // Another place, and records without a place (keyed by their text), are
    // not held back by the flood.
    EXPECT_EQ(log(5, 11), 5u);
    EXPECT_EQ(log(3, 0, "same"), 3u);
    EXPECT_TRUE(ended.empty());

    // The window passes: the next record of any place brings the count.
    now += LogFolding::kFirstWindow;
    EXPECT_EQ(log(1, 11), 1u);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].text,
              wxString::Format("%zu more records from the same place in 10 s were left out; the last: "
                               "flood 999",
                               1000 - LogFolding::kWrittenPerWindow));
    EXPECT_EQ(ended[0].level, wxLOG_Warning);
}

TEST_F(Folding, AFloodThatGoesOnGetsLongerWindowsUntilItStops)
{
    std::vector<int> windows;
    for (int step = 0; step < 40; ++step) {
        log(1000, 10);
        now += LogFolding::kFirstWindow;
    }
    log(1, 99);
    for (const auto& record : ended)
        windows.push_back(std::stoi(record.text.AfterFirst('n').AfterFirst(' ').BeforeFirst(' ').ToStdString()));
    // 10, 20, 40, 80, 160 s: five counts in 310 s, the sixth window (320 s,
    // the longest) still open at 400 s.
    EXPECT_EQ(windows, (std::vector<int>{10, 20, 40, 80, 160}));
    const auto open = folding.finish();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].text.Contains("in 320 s were left out")) << open[0].text;

    // After a quiet spell the place starts again at the first window.
    now += 1000s;
    ended.clear();
    EXPECT_EQ(log(1000, 10), LogFolding::kWrittenPerWindow);
    now += LogFolding::kFirstWindow;
    log(1, 99);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].text.Contains("in 10 s were left out")) << ended[0].text;
}

} // namespace
