#pragma once
// The system's event log: the stand-in for RegisterEventSourceW,
// ReportEventW and DeregisterEventSource. On Linux a source is the ident of
// syslog(3) and the entry type is mapped onto a syslog priority (error ->
// LOG_ERR, warning -> LOG_WARNING, information -> LOG_INFO, facility
// LOG_USER). Category and event id have no syslog field and are not written.
//
// Tests install a SystemLogRecorder with setSystemLog to see the entries or
// to make the registration fail. A test that reads another process's entries
// names a file in ZR_SYSTEM_LOG_FILE: that process then appends each entry
// there as one line "<source>: <error|warning|information>: <text>".

#include <cstdint>
#include <string>

namespace platform {

// Entry types, numbered as the Windows event log numbers them.
enum class SystemLogType : uint16_t {
    Error = 1,
    Warning = 2,
    Information = 4,
};

class SystemLog {
public:
    // A registered source; kNoSource when registration failed.
    using Source = uint32_t;
    static constexpr Source kNoSource = 0;

    virtual ~SystemLog() = default;
    virtual Source registerSource(const std::string& name) = 0;
    // Writes one entry whose only insertion string is text (UTF-8). False
    // when the source is not registered or the system refused the entry.
    virtual bool reportEvent(Source source, SystemLogType type, uint16_t category, uint32_t eventId,
                             const std::string& text) = 0;
    virtual void deregisterSource(Source source) = 0;
};

// The syslog priority of an entry type.
int syslogPriority(SystemLogType type);

// The backend in use: syslog(3) (or the ZR_SYSTEM_LOG_FILE file) unless a
// test installed another one.
SystemLog& systemLog();
// Installs a backend (not owned; it must outlive its use). nullptr restores
// the syslog backend.
void setSystemLog(SystemLog* backend);

} // namespace platform
