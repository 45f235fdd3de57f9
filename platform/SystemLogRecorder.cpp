/*
 * Records log entries in memory, with one mutex guarding the whole state so that a test can read
 * it while other threads log. Deregistering closes a source but keeps its name, its entries and
 * the registration count.
 */
#include "platform/SystemLogRecorder.h"

namespace platform {

SystemLog::Source SystemLogRecorder::registerSource(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A refusal uses up no number and stores no name, which keeps names in step with the source
    // numbers.
    if (refusing)
        return kNoSource;
    Source source = nextSource++;
    names.push_back(name);
    open.insert(source);
    ++registered;
    return source;
}

bool SystemLogRecorder::reportEvent(Source source, SystemLogType type, uint16_t category, uint32_t eventId,
                                    const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (open.count(source) == 0)
        return false;
    // The name list never shrinks, so source 3 finds names[2] even after sources 1 and 2 were
    // closed. The check above rules out 0 and numbers never issued.
    kept.push_back({names[source - 1], type, category, eventId, text});
    return true;
}

void SystemLogRecorder::deregisterSource(Source source)
{
    std::lock_guard<std::mutex> lock(mutex);
    open.erase(source);
}

void SystemLogRecorder::refuseRegistration(bool refuse)
{
    std::lock_guard<std::mutex> lock(mutex);
    refusing = refuse;
}

std::vector<SystemLogRecorder::Entry> SystemLogRecorder::entries() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return kept;
}

size_t SystemLogRecorder::openSources() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return open.size();
}

size_t SystemLogRecorder::registrations() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return registered;
}

} // namespace platform
