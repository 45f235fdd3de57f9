/*
 * Keeps a fixed-length window of samples, shifting it one place towards the front for each new
 * one.
 */
#include "gui/stats/LatencyEntry.h"

#include <algorithm>

LatencyEntry::LatencyEntry(const wxString& entryName, const wxString& entryColour)
    : name(entryName), colourName(entryColour)
{ }

void LatencyEntry::addSample(float latency)
{
    std::rotate(samples.begin(), samples.begin() + 1, samples.end());
    samples.back() = latency;
}
