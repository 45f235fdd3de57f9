#pragma once
// Files compiled into the program: window layout, language table, licence,
// icons, and the driver table (publisher certificates, driver packages, INF
// texts). Nothing here is ever read from disk; the data is generated at build
// time from resources/ (cmake/Resources.cmake).

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

// One entry of the driver table: the bytes and their count.
struct EmbeddedBlob {
    std::uint32_t size;
    const unsigned char* data;
};

// Positions in the driver table; the installer reads entries directly.
enum DriverBlob : std::size_t {
    kDriverCertificateUsb2 = 0, // DER X.509, written out as "certificate.cer"
    kDriverCertificateUsb3 = 1,
    kDriverPackageUsb2 = 2, // archive: INF text, certificate, stand-in driver
    kDriverInfUsb2 = 3,     // "qxhcd.inf"
    kDriverPackageUsb3 = 4,
    kDriverInfUsb3 = 5, // "qxusb3hc.inf"
    kDriverBlobCount = 6
};

extern const EmbeddedBlob embeddedDriverBlobs[kDriverBlobCount];

// The contents of the embedded file with exactly that name (case-sensitive,
// no path): text files decoded from UTF-8, everything else one character per
// byte (ISO-8859-1), so that resourceBytes() gives the file back unchanged.
// An unknown name gives the empty string. A fresh string on every call.
wxString getResource(const wxString& name);

// The bytes of a one-character-per-byte string, as getResource returns icons,
// the layout and the INF texts. Characters above 0xFF (which such a string
// never holds) become '?'.
std::string resourceBytes(const wxString& text);

// The table behind getResource, written by the build.
enum class ResourceEncoding { Bytes, Utf8 };
struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::uint32_t size;
    ResourceEncoding encoding;
};
extern const EmbeddedFile embeddedFiles[];
extern const std::size_t embeddedFileCount;
