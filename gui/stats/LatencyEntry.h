#pragma once
// One connection's line in the latency graph: the name of its first sample,
// its colour, and its last 30 round-trip times in milliseconds, oldest first
// (0 where no sample has come yet).

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstddef>

class LatencyEntry : public wxObject {
public:
    static constexpr std::size_t kSampleCount = 30;

    LatencyEntry() = default;
    LatencyEntry(const wxString& name, const wxString& colourName);

    // Drops the oldest sample and stores `latency` as the newest.
    void addSample(float latency);

    wxString name;
    wxString colourName;
    std::array<float, kSampleCount> samples{};
};
