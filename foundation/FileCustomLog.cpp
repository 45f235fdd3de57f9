#include "foundation/FileCustomLog.h"

#include "contract/ThreadEvents.h"
#include "foundation/JoinThread.h"
#include "foundation/Language.h"
#include "foundation/LogLevelPrefix.h"
#include "payloads/MessageBoxEvent.h"
#include "platform/ExclusiveFile.h"

#include <wx/app.h>
#include <wx/datetime.h>
#include <wx/filefn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {
constexpr const wxChar* kLineEnd = wxS("\r\n");
constexpr const wxChar* kTimeFormat = wxS("%H:%M:%S");
constexpr const wxChar* kStartText = wxS("Log Started");
// Readable by everyone, writable by the owner only: the log names servers,
// devices and users, and no other account may forge lines in it.
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

// Opens the log for appending without following a link, and keeps it only
// when it is a regular file of this user: a link or a device planted under
// the name must not receive the lines, nor a file another account controls.
// The descriptor, or -1 with the reason in errorCode.
int openOwnLogFile(const wxString& fileName, int* errorCode)
{
    // Not blocking, so that a FIFO under the name cannot hold the open.
    int fd = ::open(fileName.fn_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        *errorCode = errno;
        return -1;
    }
    struct stat info { };
    int refusal = 0;
    if (::fstat(fd, &info) != 0)
        refusal = errno;
    else if (!S_ISREG(info.st_mode))
        refusal = EINVAL;
    else if (info.st_uid != ::geteuid())
        refusal = EPERM;
    else if (::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0)
        refusal = errno;
    if (refusal != 0) {
        ::close(fd);
        *errorCode = refusal;
        return -1;
    }
    return fd;
}

wxString timeNow()
{
    return wxDateTime::Now().Format(kTimeFormat);
}

// Fills the "%s" places of a translated text one after the other. The text
// comes from the language table and the values from the command line, so
// neither is ever used as a printf format.
wxString fillPlaceholders(const wxString& text, std::initializer_list<wxString> values)
{
    wxString result;
    size_t from = 0;
    for (const wxString& value : values) {
        const size_t place = text.find(wxS("%s"), from);
        if (place == wxString::npos)
            break;
        result += text.substr(from, place - from);
        result += value;
        from = place + 2;
    }
    result += text.substr(from);
    return result;
}

} // namespace

FileCustomLog::FileCustomLog(const wxString& fileName) : fileName(fileName), lineEnd(kLineEnd)
{
    openLogFile();
    writer = std::thread(&FileCustomLog::writerThreadRoutine, this);
}

FileCustomLog::~FileCustomLog()
{
    finishFolding();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
    }
    queueCondition.notify_all();
    joinThread(writer);
    closeLogFile();
}

bool FileCustomLog::isOpen() const
{
    return fd >= 0;
}

void FileCustomLog::openLogFile()
{
    int errorCode = 0;
    fd = openOwnLogFile(fileName, &errorCode);
    if (fd < 0) {
        reportOpenFailure(errorCode);
        return;
    }
    const wxString start = wxString::Format("%s %s%s%s", timeNow(), logLevelPrefix(wxLOG_Info), kStartText, lineEnd);
    const wxScopedCharBuffer utf8 = start.utf8_str();
    if (platform::writeAll(fd, std::string(utf8.data(), utf8.length())))
        ::fsync(fd);
}

void FileCustomLog::closeLogFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int FileCustomLog::removeLogFile()
{
    if (!wxFileExists(fileName) || wxRemoveFile(fileName))
        return 0;
    return wxSysErrorCode();
}

void FileCustomLog::reportOpenFailure(int errorCode)
{
    MessageBoxEvent box;
    box.text = fillPlaceholders(translate("LOGFILE_OPEN_ERROR_MSG"), {fileName, wxString::Format("%d", errorCode)});
    box.style = MessageBoxEvent::StyleError;
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        postEvent<EVT_ID_MESSAGE_BOX>(app, box);
}

void FileCustomLog::writeRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    const wxString line =
        wxString::Format("%s %s", timeNow(), logLevelPrefix(static_cast<unsigned>(level))) + msg + lineEnd;
    const wxScopedCharBuffer utf8 = line.utf8_str();
    queueLine(std::string(utf8.data(), utf8.length()));
}

void FileCustomLog::queueLine(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (fd < 0)
            return;
        if (queued.size() + line.size() > kQueuedBytes) {
            ++droppedRecords;
            return;
        }
        if (droppedRecords > 0) {
            const wxString note = wxString::Format("%s %s%zu log records were dropped: the disk did not keep up%s",
                                                   timeNow(), logLevelPrefix(wxLOG_Warning), droppedRecords, lineEnd);
            queued += note.utf8_str().data();
            droppedRecords = 0;
        }
        queued += line;
    }
    queueCondition.notify_one();
}

void FileCustomLog::writerThreadRoutine()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;) {
        queueCondition.wait(lock, [this] { return stopping || !queued.empty(); });
        if (queued.empty())
            return;
        std::string batch;
        if (failedWrites > 0)
            batch = wxString::Format("%s %s%zu writes of log lines failed; their lines are lost%s", timeNow(),
                                     logLevelPrefix(wxLOG_Error), failedWrites, lineEnd)
                        .utf8_str()
                        .data();
        batch += queued;
        queued.clear();
        const int target = fd;
        writing = true;
        lock.unlock();
        // One commit for all the lines gathered: the disk's wait is paid once
        // per batch, not once per record.
        const bool written = target >= 0 && platform::writeAll(target, batch);
        if (written)
            ::fsync(target);
        lock.lock();
        failedWrites = written ? 0 : failedWrites + 1;
        writing = false;
        idleCondition.notify_all();
    }
}

void FileCustomLog::waitWritten()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    idleCondition.wait(lock, [this] { return queued.empty() && !writing; });
}

void FileCustomLog::handleClearLog()
{
    int removalError = 0;
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        // What waits belongs to the log that is being cleared.
        queued.clear();
        droppedRecords = 0;
        idleCondition.wait(lock, [this] { return !writing; });
        closeLogFile();
        removalError = removeLogFile();
        openLogFile();
    }
    // Logged once the lock is free: the record comes back to this sink.
    if (removalError != 0)
        wxLogError("Cannot remove log file %s, error %d", fileName, removalError);
}
