/*
 * Writes event log entries to syslog or, when the environment names one, to a file. systemLog
 * prefers an installed backend and otherwise uses the default, which is chosen once per process.
 * In both backends registering a source hands out a number for its name, reporting looks the name
 * up by that number, and deregistering forgets it, so a report with an unknown number returns
 * false.
 */
#include "platform/SystemLog.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {
struct PriorityOfType {
    SystemLogType type;
    int priority;
};

constexpr PriorityOfType kPriorities[] = {
    {SystemLogType::Error, LOG_ERR},
    {SystemLogType::Warning, LOG_WARNING},
    {SystemLogType::Information, LOG_INFO},
};

// openlog keeps the ident pointer and its settings are process-wide, so an
// entry is written as one open, write, close under a lock, with the ident
// owned here for the whole of it.
class SyslogSystemLog : public SystemLog {
public:
    Source registerSource(const std::string& name) override
    {
        if (name.empty())
            return kNoSource;
        std::lock_guard<std::mutex> lock(mutex);
        Source source = nextSource++;
        // After 4294967295 the counter wraps to 0, which is kNoSource and would read as a failed
        // registration, so it moves on to 1.
        if (nextSource == kNoSource)
            nextSource = 1;
        idents[source] = name;
        return source;
    }

    bool reportEvent(Source source, SystemLogType type, uint16_t, uint32_t, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = idents.find(source);
        if (found == idents.end())
            return false;
        ::openlog(found->second.c_str(), LOG_PID, LOG_USER);
        // The text is data, never a format.
        ::syslog(syslogPriority(type), "%s", text.c_str());
        ::closelog();
        // syslog returns no status, so true means that the entry was handed over, not that it was
        // stored.
        return true;
    }

    void deregisterSource(Source source) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        idents.erase(source);
    }

private:
    std::mutex mutex;
    std::map<Source, std::string> idents;
    Source nextSource = 1;
};

SyslogSystemLog& syslogBackend()
{
    static SyslogSystemLog backend;
    return backend;
}

const char* typeName(SystemLogType type)
{
    switch (type) {
    case SystemLogType::Error:
        return "error";
    case SystemLogType::Warning:
        return "warning";
    // Values other than error and warning are labelled information, in line with the LOG_INFO
    // fallback of syslogPriority.
    default:
        return "information";
    }
}

// Entries as lines "<source>: <type>: <text>" appended to a file, so that a
// test can read what another process wrote to the event log.
class FileSystemLog : public SystemLog {
public:
    explicit FileSystemLog(std::string path) : path(std::move(path)) { }

    Source registerSource(const std::string& name) override
    {
        if (name.empty())
            return kNoSource;
        std::lock_guard<std::mutex> lock(mutex);
        Source source = nextSource++;
        idents[source] = name;
        return source;
    }

    bool reportEvent(Source source, SystemLogType type, uint16_t, uint32_t, const std::string& text) override
    {
        std::string line;
        {
            // The lock covers only the look-up and the building of the line. The file is written
            // from the local copy, so slow output does not hold up other threads.
            std::lock_guard<std::mutex> lock(mutex);
            auto found = idents.find(source);
            if (found == idents.end())
                return false;
            // Source "Client" with a warning and the text "disk full" gives "Client: warning: disk
            // full" and a line end.
            line = found->second + ": " + typeName(type) + ": " + text + "\n";
        }
        // The file is opened anew for each entry and created for its owner only. O_APPEND places
        // the write at the current end of the file, even if another process has added lines since
        // the open.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // One write: lines of several processes never interleave.
        bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        return written;
    }

    void deregisterSource(Source source) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        idents.erase(source);
    }

private:
    const std::string path;
    std::mutex mutex;
    std::map<Source, std::string> idents;
    Source nextSource = 1;
};

SystemLog& defaultBackend()
{
    // The variable is read once, at the first use of the default backend, so later changes to it
    // have no effect. An empty value counts as unset.
    static const char* const file = std::getenv("ZR_SYSTEM_LOG_FILE");
    if (file && *file) {
        // Being static inside the branch, the file backend is built only when a file is named, and
        // it then lives until the process ends.
        static FileSystemLog backend(file);
        return backend;
    }
    return syslogBackend();
}

std::atomic<SystemLog*> installedSystemLog{nullptr};
} // namespace

int syslogPriority(SystemLogType type)
{
    for (const auto& entry : kPriorities)
        if (entry.type == type)
            return entry.priority;
    // A type outside the table is still logged, at the information level.
    return LOG_INFO;
}

SystemLog& systemLog()
{
    SystemLog* backend = installedSystemLog.load();
    return backend ? *backend : defaultBackend();
}

void setSystemLog(SystemLog* backend)
{
    // Only the pointer is stored. A thread that already fetched the former backend may still be
    // using it, so that one must not be destroyed while calls are running.
    installedSystemLog.store(backend);
}

} // namespace platform
