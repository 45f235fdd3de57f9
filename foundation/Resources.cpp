#include "foundation/Resources.h"

#include <wx/strconv.h>

namespace {

// The INF texts are stored once, in the driver table; getResource reaches
// them after the named files.
struct DriverTableName {
    const char* name;
    DriverBlob entry;
};
const DriverTableName kDriverTableNames[] = {
    {"qxhcd.inf", kDriverInfUsb2},
    {"qxusb3hc.inf", kDriverInfUsb3},
};

wxString bytesToString(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return wxString();
    return wxString(reinterpret_cast<const char*>(data), wxConvISO8859_1, size);
}

wxString decode(const unsigned char* data, std::size_t size, ResourceEncoding encoding)
{
    if (encoding == ResourceEncoding::Utf8)
        return wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    return bytesToString(data, size);
}

} // namespace

wxString getResource(const wxString& name)
{
    if (name.empty())
        return wxString();
    // Compared with its length, so that a name with a zero inside never
    // matches the name in front of the zero.
    const wxScopedCharBuffer utf8 = name.utf8_str();
    const std::string wanted(utf8.data(), utf8.length());
    for (std::size_t i = 0; i < embeddedFileCount; ++i) {
        const EmbeddedFile& file = embeddedFiles[i];
        if (wanted == file.name)
            return decode(file.data, file.size, file.encoding);
    }
    for (const DriverTableName& entry : kDriverTableNames) {
        if (wanted == entry.name) {
            const EmbeddedBlob& blob = embeddedDriverBlobs[entry.entry];
            return bytesToString(blob.data, blob.size);
        }
    }
    return wxString();
}

std::string resourceBytes(const wxString& text)
{
    std::string bytes;
    bytes.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUniChar c = *it;
        bytes.push_back(c.GetValue() <= 0xFF ? static_cast<char>(c.GetValue()) : '?');
    }
    return bytes;
}
