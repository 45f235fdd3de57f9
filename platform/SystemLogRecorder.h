#pragma once
// A SystemLog that keeps its entries in memory, for tests: what the event
// log would have received, and a switch that makes registration fail.

#include "platform/SystemLog.h"

#include <mutex>
#include <set>
#include <vector>

namespace platform {

class SystemLogRecorder : public SystemLog {
public:
    struct Entry {
        std::string source;
        SystemLogType type;
        uint16_t category;
        uint32_t eventId;
        std::string text;
    };

    Source registerSource(const std::string& name) override;
    bool reportEvent(Source source, SystemLogType type, uint16_t category, uint32_t eventId,
                     const std::string& text) override;
    void deregisterSource(Source source) override;

    void refuseRegistration(bool refuse);
    std::vector<Entry> entries() const;
    // Sources registered and not yet deregistered.
    size_t openSources() const;
    size_t registrations() const;

private:
    mutable std::mutex mutex;
    bool refusing = false;
    Source nextSource = 1;
    std::vector<std::string> names; // index = source - 1
    std::set<Source> open;
    std::vector<Entry> kept;
    size_t registered = 0;
};

} // namespace platform
