#pragma once
// The log sink that writes each record as one line to a file:
// "HH:MM:SS <level prefix><text><line end>". The lines are written and
// committed to disk by a writer thread of the sink's own, as many as have
// gathered at a time, so that the thread that logs (the one that runs the
// event loop) never waits for the disk; what waits is bounded
// (kQueuedBytes), and records beyond it are dropped and counted in a line of
// their own. A clear removes the file and starts a new one.
// A file that cannot be opened is reported once per attempt as a message
// box (EVT_ID_MESSAGE_BOX); records are dropped until a later clear opens it.
// A name that is a link, or not a regular file owned by this user, counts as
// a file that cannot be opened (error 40, 22 or 1).
//
// The lines end in "\r\n" on every platform: the log file's documented
// format, which tools that read these logs rely on.

#include "foundation/CustomLog.h"

#include <wx/string.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class FileCustomLog : public CustomLog {
public:
    explicit FileCustomLog(const wxString& fileName);
    ~FileCustomLog() override;

    void handleClearLog() override;

    static constexpr size_t kQueuedBytes = 8u << 20;

    bool isOpen() const;
    const wxString& path() const { return fileName; }
    // Returns once every line queued so far is written (or failed).
    void waitWritten();

protected:
    void writeRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    // Caller holds queueMutex and the writer is idle.
    void openLogFile();
    void closeLogFile();
    // 0, or the system's error code.
    int removeLogFile();
    void reportOpenFailure(int errorCode);
    void queueLine(const std::string& line);
    void writerThreadRoutine();

    wxString fileName;
    const wxChar* lineEnd;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::condition_variable idleCondition;
    // The open file's descriptor, -1 when none; changed only while the
    // writer is idle.
    int fd = -1;
    std::string queued;
    size_t droppedRecords = 0;
    size_t failedWrites = 0;
    bool writing = false;
    bool stopping = false;
    std::thread writer;
};
