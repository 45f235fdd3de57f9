#pragma once
// The log sink that writes each record as one line to a file:
// "HH:MM:SS <level prefix><text><line end>", every line committed to disk
// before the next record. A clear removes the file and starts a new one.
// A file that cannot be opened is reported once per attempt as a message
// box (EVT_ID_MESSAGE_BOX); records are dropped until a later clear opens it.
// A name that is a link, or not a regular file owned by this user, counts as
// a file that cannot be opened (error 40, 22 or 1).
//
// The lines end in "\r\n" on every platform: the log file's documented
// format, which tools that read these logs rely on.

#include "foundation/CustomLog.h"

#include <wx/file.h>
#include <wx/string.h>

#include <memory>

class FileCustomLog : public CustomLog {
public:
    explicit FileCustomLog(const wxString& fileName);
    ~FileCustomLog() override;

    void handleClearLog(wxThreadEvent& event) override;

    bool isOpen() const;
    const wxString& path() const { return fileName; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    void openLogFile();
    void closeLogFile();
    void removeLogFile();
    void reportOpenFailure(int errorCode);
    void writeText(const wxString& text);

    wxString fileName;
    std::unique_ptr<wxFile> file;
    const wxChar* lineEnd;
    // Set while a record is written: a write failure that the toolkit logs
    // comes back here and must not be written into the failing file.
    bool handlingRecord = false;
};
