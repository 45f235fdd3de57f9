/*
 * Builds and copies the three record fields, leaving the base's reference data out of every copy.
 */
#include "foundation/LogItemEvent.h"

LogItemEvent::LogItemEvent() : level(0) { }

LogItemEvent::LogItemEvent(uint32_t level, const wxString& message, const wxLogRecordInfo& info)
    : level(level), message(message), info(info)
{ }

LogItemEvent::LogItemEvent(const LogItemEvent& other)
    : wxObject(), level(other.level), message(other.message), info(other.info)
{ }

LogItemEvent& LogItemEvent::operator=(const LogItemEvent& other)
{
    if (this != &other) {
        // Drops this object's own reference data; the base's assignment is not called.
        UnRef();
        level = other.level;
        message = other.message;
        info = other.info;
    }
    return *this;
}
