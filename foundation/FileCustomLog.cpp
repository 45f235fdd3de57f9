#include "foundation/FileCustomLog.h"

#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "foundation/LogLevelPrefix.h"
#include "payloads/MessageBoxEvent.h"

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

class RecordGuard {
public:
    explicit RecordGuard(bool& flag) : flag(flag) { flag = true; }
    ~RecordGuard() { flag = false; }
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;

private:
    bool& flag;
};
} // namespace

FileCustomLog::FileCustomLog(const wxString& fileName) : fileName(fileName), lineEnd(kLineEnd)
{
    openLogFile();
}

FileCustomLog::~FileCustomLog()
{
    closeLogFile();
}

bool FileCustomLog::isOpen() const
{
    return file && file->IsOpened();
}

void FileCustomLog::openLogFile()
{
    file = std::make_unique<wxFile>();
    int errorCode = 0;
    int fd = openOwnLogFile(fileName, &errorCode);
    if (fd >= 0)
        file->Attach(fd);
    if (!file->IsOpened()) {
        reportOpenFailure(errorCode);
        return;
    }
    RecordGuard guard(handlingRecord);
    writeText(wxString::Format("%s %s%s%s", timeNow(), logLevelPrefix(wxLOG_Info), kStartText, lineEnd));
    file->Flush();
}

void FileCustomLog::closeLogFile()
{
    if (!file)
        return;
    if (file->IsOpened())
        file->Close();
    file.reset();
}

void FileCustomLog::removeLogFile()
{
    if (!wxFileExists(fileName))
        return;
    if (!wxRemoveFile(fileName))
        wxLogError("Cannot remove log file %s, error %d", fileName, wxSysErrorCode());
}

void FileCustomLog::reportOpenFailure(int errorCode)
{
    MessageBoxEvent box;
    box.text = fillPlaceholders(translate("LOGFILE_OPEN_ERROR_MSG"), {fileName, wxString::Format("%d", errorCode)});
    box.style = MessageBoxEvent::StyleError;
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        postThreadEventPayload(app, EVT_ID_MESSAGE_BOX, box);
}

void FileCustomLog::writeText(const wxString& text)
{
    file->Write(text, wxConvUTF8);
}

void FileCustomLog::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    if (!isOpen() || handlingRecord)
        return;
    RecordGuard guard(handlingRecord);
    writeText(wxString::Format("%s ", timeNow()));
    writeText(logLevelPrefix(static_cast<unsigned>(level)));
    writeText(msg);
    writeText(lineEnd);
    file->Flush();
}

void FileCustomLog::handleClearLog(wxThreadEvent&)
{
    closeLogFile();
    removeLogFile();
    openLogFile();
}
