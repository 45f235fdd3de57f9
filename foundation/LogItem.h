#pragma once
// One log record as a sink keeps it: level, text (without time, level or line
// end) and the toolkit's record information (source location, time stamp,
// thread).

#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class LogItem : public wxObject {
public:
    LogItem(uint32_t level, const wxString& message, const wxLogRecordInfo& info);

    uint32_t level;
    wxString message;
    wxLogRecordInfo info;
};
