#pragma once
// The log records of the window tests, as text, while the object lives; the
// previous log target gets them too. Records of other threads arrive once
// the main thread flushes them (texts() flushes first).

#include <wx/log.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

class LogLines : public wxLog {
public:
    LogLines();
    ~LogLines() override;
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> texts();
    // How many records contain the fragment.
    std::size_t count(const std::string& fragment);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    wxLog* previous;
    std::vector<std::string> lines;
};

} // namespace testing_support
