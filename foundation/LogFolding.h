#pragma once
// Folds floods of log records into counts. A server, or a peer of a
// listener, can make one place of the program log thousands of records a
// second (a refused request each, a failed handshake each, each naming
// another port); every one written would grow the log without bound and
// keep the sink busy for minutes. Records are counted per place in the
// code (source file and line; the text where a record names none): in each
// window the first kWrittenPerWindow are written, the rest only counted,
// and when the window has passed one record tells how many were left out
// and the text of the last. While a place keeps flooding its window doubles,
// up to kLongestWindow; after a window without records it starts again at
// kFirstWindow. The windows are long enough to catch a flood that the
// program itself slows down (a connect loop, each connection taking its
// time), not only one that comes all at once.
// Not locked: its sink calls it under its own lock.

#include <wx/log.h>
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class LogFolding {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr size_t kWrittenPerWindow = 20;
    static constexpr std::chrono::seconds kFirstWindow{10};
    static constexpr std::chrono::seconds kLongestWindow{320};

    struct Record {
        wxLogLevel level;
        wxString text;
    };

    explicit LogFolding(Clock clock = std::chrono::steady_clock::now);

    // Whether the record is to be written. `ended` receives first the
    // summaries of the windows that have passed since the last record.
    bool admit(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info, std::vector<Record>& ended);
    // The summaries of every window that still holds records left out, as
    // when the sink goes.
    std::vector<Record> finish();

private:
    struct Place {
        std::chrono::steady_clock::time_point windowStart;
        std::chrono::steady_clock::duration window;
        size_t written = 0;
        size_t leftOut = 0;
        wxLogLevel level = wxLOG_Info;
        wxString lastText;
    };

    static std::string placeKey(const wxString& text, const wxLogRecordInfo& info);
    static Record summary(const Place& place);
    void closePassedWindows(std::chrono::steady_clock::time_point now, std::vector<Record>& ended);
    void forgetQuietPlaces(std::chrono::steady_clock::time_point now);

    Clock clock;
    std::unordered_map<std::string, Place> places;
    // The places whose window holds records left out.
    std::unordered_set<std::string> flooding;
};
