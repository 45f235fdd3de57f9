// A driver package read from disk and the DriverVer line of an INF text are
// outside input. Besides not crashing: every member read is a plain name
// whose bytes lie inside the input, and a DriverVer date either gives a file
// time at a day boundary or is refused.
#include "platform/DriverPackage.h"
#include "foundation/DriverVersion.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer initializer;
    wxLog::EnableLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<platform::PackageMember> members;
    if (platform::readDriverPackage(data, size, &members)) {
        size_t total = 0;
        for (const auto& member : members) {
            if (member.name.empty() || member.name.find('/') != std::string::npos || member.name == "..")
                std::abort();
            total += member.bytes.size();
        }
        if (total > size)
            std::abort();
    } else if (!members.empty()) {
        std::abort();
    }

    wxString text = wxString::From8BitData(reinterpret_cast<const char*>(data), size);
    wxString value = parseDriverVer(text);
    std::optional<uint64_t> date = wxStringDateToFILETIME(value.BeforeFirst(','));
    if (date && *date % 864000000000ull != 0)
        std::abort();
    parseDriverVersion(value.AfterFirst(','));
    return 0;
}
