/*
 * Stores a record's level, text and toolkit information as given.
 */
#include "foundation/LogItem.h"

LogItem::LogItem(uint32_t level, const wxString& message, const wxLogRecordInfo& info)
    : level(level), message(message), info(info)
{ }
