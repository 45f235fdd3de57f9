/*
 * Decides for each record whether it is written, and turns the records left out into summary
 * records. admit first closes the passed windows of flooding places, then drops quiet places if
 * too many are remembered, then counts the record against its own place. No timer runs: a window
 * closes at the next record from any place, or in finish. A key in flooding always has an entry in
 * places whose leftOut is above zero.
 */
#include "foundation/LogFolding.h"

#include <algorithm>

namespace {
// Places remembered before those long quiet are forgotten: the places of
// the code are a few hundred, but records without a place are keyed by
// their text, which a peer chooses.
constexpr size_t kRememberedPlaces = 1024;
} // namespace

LogFolding::LogFolding(Clock wallClock) : clock(std::move(wallClock)) { }

std::string LogFolding::placeKey(const wxString& text, const wxLogRecordInfo& info)
{
    if (info.filename && *info.filename)
        return std::string(info.filename) + ":" + std::to_string(info.line);
    return "text:" + std::string(text.utf8_str());
}

LogFolding::Record LogFolding::summary(const Place& place)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(place.window).count();
    return {place.level,
            wxString::Format("%zu more records from the same place in %lld s were left out; the last: %s",
                             place.leftOut, static_cast<long long>(seconds), place.lastText)};
}

void LogFolding::closePassedWindows(std::chrono::steady_clock::time_point now, std::vector<Record>& ended)
{
    for (auto it = flooding.begin(); it != flooding.end();) {
        Place& place = places[*it];
        if (now < place.windowStart + place.window) {
            ++it;
            continue;
        }
        // The summary reads the window length and the count, so it comes before both are changed.
        ended.push_back(summary(place));
        // Still flooding, as far as is known: the next window is longer.
        place.windowStart = now;
        // Repeated floods give windows of 10, 20, 40, 80, 160 and then 320 s.
        place.window = std::min<std::chrono::steady_clock::duration>(place.window * 2, kLongestWindow);
        place.written = 0;
        place.leftOut = 0;
        it = flooding.erase(it);
    }
}

void LogFolding::forgetQuietPlaces(std::chrono::steady_clock::time_point now)
{
    if (places.size() < kRememberedPlaces)
        return;
    for (auto it = places.begin(); it != places.end();) {
        // A place with records left out stays, because flooding still names it and its summary is
        // still owed.
        const bool quiet = it->second.leftOut == 0 && now >= it->second.windowStart + it->second.window;
        it = quiet ? places.erase(it) : std::next(it);
    }
}

bool LogFolding::admit(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info, std::vector<Record>& ended)
{
    const auto now = clock();
    closePassedWindows(now, ended);
    forgetQuietPlaces(now);
    const std::string key = placeKey(text, info);
    auto found = places.find(key);
    if (found == places.end()) {
        Place fresh;
        fresh.windowStart = now;
        fresh.window = kFirstWindow;
        found = places.emplace(key, fresh).first;
    }
    Place& place = found->second;
    // With a 20 s window begun at 100 s, a record at 125 s opens another 20 s window, one at 140 s
    // a 10 s window.
    if (now >= place.windowStart + place.window) {
        // A whole window without a record: the place is quiet again.
        if (now >= place.windowStart + 2 * place.window)
            place.window = kFirstWindow;
        place.windowStart = now;
        place.written = 0;
    }
    if (place.written < kWrittenPerWindow) {
        ++place.written;
        return true;
    }
    // The 21st record of a window is the first to get here.
    ++place.leftOut;
    place.level = level;
    place.lastText = text;
    flooding.insert(key);
    return false;
}

std::vector<LogFolding::Record> LogFolding::finish()
{
    std::vector<Record> ended;
    for (const std::string& key : flooding)
        ended.push_back(summary(places[key]));
    flooding.clear();
    places.clear();
    return ended;
}
