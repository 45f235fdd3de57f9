#include "foundation/CustomLog.h"

#include "contract/ThreadEvents.h"

CustomLog::CustomLog() : handlers(this, {{EVT_ID_CLEAR_LOG, &CustomLog::handleClearLog}}) { }

CustomLog::~CustomLog() = default;
