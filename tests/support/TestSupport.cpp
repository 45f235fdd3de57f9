/*
 * Pumps events on the calling thread, manages temporary folders, captures log records and resolves
 * test paths. The other pump functions build on pumpUntil, which delivers pending events before it
 * asks the predicate. LogCapture puts its own target in front of the active one, keeps a copy of
 * each record under a mutex and passes it on; its readers flush queued records first.
 */
#include "tests/support/TestSupport.h"

#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <ftw.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace testing_support {

// Even a zero or negative time-out gives one round of delivery and a look at the predicate.
bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (testApp())
            testApp()->ProcessPendingEvents();
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        // In the window tests an event loop runs: wait in it, so that the
        // window system's events (paints, timers, input) are dispatched too.
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->DispatchTimeout(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void pumpFor(std::chrono::milliseconds duration)
{
    pumpUntil([] { return false; }, duration);
}

bool pumpPosted()
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return false;
    // One deadline covers all rounds: if the first takes 20 of the 60 seconds, the next has 40
    // left.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // A mark queued behind every event posted so far: once it has run, they
    // have. What they posted in turn comes behind it: another round, for a
    // few levels of events posting events (worker threads may post on).
    for (int round = 0; round < 4 && app->HasPendingEvents(); ++round) {
        // Shared with the queued call, which may still run after this function has given up and
        // returned.
        auto reached = std::make_shared<bool>(false);
        app->CallAfter([reached] { *reached = true; });
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!pumpUntil([reached] { return *reached; }, left))
            return false;
    }
    return true;
}

namespace {
// The walk is depth first, so a folder is empty when its turn comes, and symbolic links are
// removed rather than followed. A non-zero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so the pattern
    // then holds the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zrtest-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir()
{
    ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

class LogCapture::Target : public wxLog {
public:
    explicit Target(wxLog* next) : next(next) { }
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        {
            // The lock covers only the list; the next target runs after it is released.
            std::lock_guard<std::mutex> lock(mutex);
            kept.push_back({static_cast<unsigned>(level), msg.utf8_string()});
        }
        if (next)
            next->LogRecord(level, msg, info);
    }
    std::mutex mutex;
    std::vector<Record> kept;
    wxLog* next;
};

LogCapture::LogCapture()
{
    // Records queued before the capture go to the previous target alone.
    wxLog::FlushActive();
    previous = wxLog::GetActiveTarget();
    target = new Target(previous);
    wxLog::SetActiveTarget(target);
}

LogCapture::~LogCapture()
{
    // Flush while the capture is still active, then restore, then delete, so that wxLog does not
    // keep a dangling target. Nested captures must end in reverse order, since each restores the
    // target it found.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    delete target;
}

std::vector<LogCapture::Record> LogCapture::records()
{
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(target->mutex);
    return target->kept;
}

bool LogCapture::contains(const std::string& fragment)
{
    return count(fragment) > 0;
}

size_t LogCapture::count(const std::string& fragment)
{
    // Counts records, not occurrences: a record holding the fragment twice adds one.
    size_t n = 0;
    for (const auto& record : records())
        if (record.text.find(fragment) != std::string::npos)
            ++n;
    return n;
}

void LogCapture::clear()
{
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(target->mutex);
    target->kept.clear();
}

std::string peerPath(const std::string& name)
{
    // TestMain sets this variable unless it is already set; the fallback is relative to the
    // working directory.
    const char* dir = std::getenv("ZR_PEER_DIR");
    return std::string(dir ? dir : "tests/peers") + "/" + name;
}

std::string sourcePath(const std::string& relative)
{
    const char* dir = std::getenv("ZR_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/" + relative;
}

} // namespace testing_support
