#pragma once
// A log record on its way to the log window, as the payload of the thread
// event EVT_ID_LOG_ITEM. Copies carry the record's fields only; the wxObject
// base's reference data is never shared between copies.

#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

class LogItemEvent : public wxObject {
public:
    LogItemEvent();
    LogItemEvent(uint32_t level, const wxString& message, const wxLogRecordInfo& info);
    LogItemEvent(const LogItemEvent& other);
    LogItemEvent& operator=(const LogItemEvent& other);
    ~LogItemEvent() override = default;

    uint32_t level;
    wxString message;
    wxLogRecordInfo info;
};
