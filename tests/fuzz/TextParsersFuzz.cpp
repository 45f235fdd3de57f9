// Host:port and version texts come from users, pipe commands and servers.
// Besides not crashing, the parsers keep their promises: the host is part of
// the trimmed text, a version is never lower than itself, and "lower than"
// never holds both ways.
#include "foundation/FarlinkAddress.h"
#include "foundation/HostPort.h"
#include "foundation/VersionCompare.h"

#include <wx/string.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const wxString text = wxString::FromUTF8(bytes, size);

    wxString trimmed = text;
    trimmed.Trim(true).Trim(false);
    wxString host;
    int32_t port = 0;
    splitHostPort(text, host, port, 17625);
    if (trimmed.find(host) != 0)
        std::abort();

    isFarlinkAddress(text);

    const size_t half = size / 2;
    const wxString a = wxString::FromUTF8(bytes, half);
    const wxString b = wxString::FromUTF8(bytes + half, size - half);
    if (compareVersions(a, a))
        std::abort();
    if (compareVersions(a, b) && compareVersions(b, a))
        std::abort();
    return 0;
}
