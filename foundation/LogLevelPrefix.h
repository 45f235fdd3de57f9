#pragma once
// The seven-character level column of written log lines (the file log and
// the log window): "FATAL :", "ERROR :", "WARN  :" and "INFO  :" for every
// other level. The text follows the prefix without a space.

#include <wx/chartype.h>

const wxChar* logLevelPrefix(unsigned level);
