#pragma once
// Shared test scaffolding: the toolkit application object on the test's main
// thread, event pumping, per-test folders and the peers' paths.

#include "tests/support/WaitLimit.h"

#include <wx/app.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/log.h>

namespace testing_support {

// The toolkit application object of the test program (TestMain makes it).
inline wxAppConsole* testApp()
{
    return wxAppConsole::GetInstance();
}

// Delivers queued thread events on the calling (main) thread until the
// predicate holds or the time runs out; returns the predicate's last value.
bool pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kWaitLimit);
// Delivers whatever is queued now, and whatever that queues, for a while.
void pumpFor(std::chrono::milliseconds duration);
// Delivers every event posted to the application object before the call,
// and what those post in turn (a few levels deep), with one generous limit;
// false when they were not delivered in it. An event's absence is checked
// after this, not after a while.
bool pumpPosted();

// A fresh private folder, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// Records every log record while it lives (records of worker threads too,
// once the main thread flushes them); the previous target gets them as well.
class LogCapture {
public:
    struct Record {
        unsigned level;
        std::string text;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Flushes the records queued by other threads, then copies them out.
    std::vector<Record> records();
    // Whether some record's text contains the fragment.
    bool contains(const std::string& fragment);
    size_t count(const std::string& fragment);
    void clear();

private:
    class Target;
    Target* target;
    wxLog* previous;
};

// Path of a peer program built under tests/peers.
std::string peerPath(const std::string& name);
// Path of a file under the source tree.
std::string sourcePath(const std::string& relative);

} // namespace testing_support
