// Host:port and version texts come from users, pipe commands and servers.
// Besides not crashing, the parsers keep their promises: what a host and port
// reader accepts is a port in range and reads back the same from the written
// form, a version is never lower than itself, and "lower than" never holds
// both ways.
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

    // Whatever a reader accepts, the writer's text reads back the same.
    for (bool typed : {true, false}) {
        HostPort read;
        if (!(typed ? readTypedHostPort(text, 17625, read) : readStoredHostPort(text, read)))
            continue;
        HostPort again;
        if (read.port < 1 || read.port > HighestPort ||
            !readStoredHostPort(hostPortText(read.host, read.port), again) || again.host != read.host ||
            again.port != read.port)
            std::abort();
    }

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
