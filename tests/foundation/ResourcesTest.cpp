// Embedded files: every file comes back by its exact name with the bytes that
// are committed under resources/, text files decoded from UTF-8, anything else
// empty; the driver table holds the certificates, the INF texts and packages
// that carry the same INF and certificate.
#include "foundation/Resources.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// "generated/..." names a file the build made (the joined window layouts).
std::string readSourceFile(const std::string& relative)
{
    // Without the variable, generated files are looked up relative to the current directory.
    const char* binary = std::getenv("ZR_BINARY_DIR");
    const bool generated = relative.rfind("generated/", 0) == 0;
    // Binary mode keeps CRLF pairs as they are, which the byte comparisons rely on. A file that
    // cannot be opened yields an empty string rather than an error, so callers have to check for
    // that.
    std::ifstream in(generated ? std::string(binary ? binary : ".") + "/" + relative
                               : testing_support::sourcePath(relative),
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The length comes from the table, so zero bytes inside a blob are kept. The entry is used as an
// index without a range check.
std::string blobBytes(DriverBlob entry)
{
    const EmbeddedBlob& blob = embeddedDriverBlobs[entry];
    return std::string(reinterpret_cast<const char*>(blob.data), blob.size);
}

// Ties the name passed to getResource to the file whose bytes it must return.
struct NamedFile {
    const char* name;
    const char* source;
    // True when the resource is decoded into text; false when it holds one character per byte.
    bool utf8;
    // Width and height in pixels, as the icons are square.
    int imageSize; // 0: not an image
};

// Drives both the content test and the icon test, so a row added here is covered by each that
// applies.
const NamedFile kNamedFiles[] = {
    {"UserInterface.xrc", "generated/UserInterface.xrc", false, 0},
    {"language.txt", "resources/language.txt", true, 0},
    {"license.txt", "resources/license.txt", true, 0},
    {"usb.png", "resources/icons/usb.png", false, 128},
    {"usb_vert1.png", "resources/icons/usb_vert1.png", false, 128},
    {"usb_vert2.png", "resources/icons/usb_vert2.png", false, 128},
    {"usb_vert3.png", "resources/icons/usb_vert3.png", false, 128},
    {"bullet_red.png", "resources/icons/bullet_red.png", false, 16},
    {"bullet_orange.png", "resources/icons/bullet_orange.png", false, 16},
    {"bullet_green.png", "resources/icons/bullet_green.png", false, 16},
    {"lock_yellow.png", "resources/icons/lock_yellow.png", false, 16},
    {"star.png", "resources/icons/star.png", false, 16},
    {"webcam.png", "resources/icons/webcam.png", false, 16},
    {"iphone.png", "resources/icons/iphone.png", false, 16},
    {"mass_storage.png", "resources/icons/mass_storage.png", false, 16},
    {"printer.png", "resources/icons/printer.png", false, 16},
    {"bluetooth.png", "resources/icons/bluetooth.png", false, 16},
    {"keyboard.png", "resources/icons/keyboard.png", false, 16},
    {"mouse.png", "resources/icons/mouse.png", false, 16},
    {"connect.png", "resources/icons/connect.png", false, 16},
    {"audio.png", "resources/icons/audio.png", false, 16},
    {"monitor_link.png", "resources/icons/monitor_link.png", false, 16},
    {"smartcard.png", "resources/icons/smartcard.png", false, 16},
    {"sign-error-icon.png", "resources/icons/sign-error-icon.png", false, 24},
    {"sign-warning-icon.png", "resources/icons/sign-warning-icon.png", false, 24},
    {"sign-info-icon.png", "resources/icons/sign-info-icon.png", false, 24},
    {"qxhcd.inf", "resources/drivers/qxhcd.inf", false, 0},
    {"qxusb3hc.inf", "resources/drivers/qxusb3hc.inf", false, 0},
};

TEST(Resources, EveryFileComesBackWithItsCommittedContents)
{
    for (const NamedFile& file : kNamedFiles) {
        SCOPED_TRACE(file.name);
        const std::string committed = readSourceFile(file.source);
        // An unreadable source also reads as empty and would otherwise match an empty resource.
        ASSERT_FALSE(committed.empty());
        const wxString got = getResource(file.name);
        if (file.utf8) {
            EXPECT_EQ(got, wxString::FromUTF8(committed.data(), committed.size()));
            EXPECT_LT(got.length(), committed.size()) << "holds non-ASCII text, so fewer characters than bytes";
        } else {
            // Checked apart from the bytes, because a wrongly decoded file would show up as a
            // different number of characters.
            EXPECT_EQ(got.length(), committed.size()) << "one character per byte";
            EXPECT_EQ(resourceBytes(got), committed);
        }
    }
}

TEST(Resources, IconsAreImagesOfTheirSize)
{
    // Registered only when absent, since other code in the process may have done it; wxImage takes
    // ownership of the handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    const wxString usb = getResource("usb.png");
    // Guards the indexing of the first eight characters below.
    ASSERT_GE(usb.length(), 8u);
    // The first byte is above 0x7F, so this also shows that such bytes become the character of the
    // same value.
    const unsigned signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<unsigned>(usb[i].GetValue()), signature[i]) << i;

    for (const NamedFile& file : kNamedFiles) {
        if (file.imageSize == 0)
            continue;
        SCOPED_TRACE(file.name);
        const std::string bytes = resourceBytes(getResource(file.name));
        // The stream reads from the string's buffer without copying it, so bytes has to stay alive
        // until the image is loaded.
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        wxImage image;
        ASSERT_TRUE(image.LoadFile(stream, wxBITMAP_TYPE_PNG));
        EXPECT_EQ(image.GetWidth(), file.imageSize);
        EXPECT_EQ(image.GetHeight(), file.imageSize);
        EXPECT_TRUE(image.HasAlpha());
    }
}

TEST(Resources, NamesMatchExactlyOrGiveNothing)
{
    // A lookup that compared C strings would stop at the zero character and take this for
    // "usb.png".
    const wxString withZero = wxString(wxS("usb.png")) + wxUniChar(0) + wxS("x");
    // Near misses in case, surrounding spaces, directory and extension, plus the empty name and
    // one that is not in the table.
    const wxString misses[] = {
        wxS("USB.PNG"),
        wxS("Usb.png"),
        wxS(""),
        wxS("nembusb3hc.inf"),
        wxS("usb.png "),
        wxS(" usb.png"),
        wxS("icons/usb.png"),
        wxS("resources/language.txt"),
        wxS("usb"),
        wxS("LANGUAGE.TXT"),
        withZero,
    };
    for (const wxString& name : misses)
        EXPECT_TRUE(getResource(name).empty()) << name.utf8_str().data();
}

TEST(Resources, TextFilesAreDecodedFromUtf8)
{
    const wxString language = getResource("language.txt");
    // The match at the very start also rules out a byte order mark ahead of the text.
    EXPECT_TRUE(language.StartsWith(wxS("EN-US\n")));
    // Nine bytes that decode to three characters; undecoded text would hold nine and not match.
    EXPECT_NE(language.Find(wxString::FromUTF8("\xe9\x9b\x86\xe7\xba\xbf\xe5\x99\xa8")), wxNOT_FOUND)
        << "the Chinese section reads as Chinese";
    EXPECT_NE(getResource("license.txt").Find(wxString::FromUTF8("Copyright \xc2\xa9")), wxNOT_FOUND);
}

TEST(Resources, ResourceBytesRoundTripsEveryByteValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // ISO 8859-1 maps bytes 0 to 255 to the same code points. The size is passed explicitly
    // because the first byte is zero.
    const wxString text(all.data(), wxConvISO8859_1, all.size());
    ASSERT_EQ(text.length(), 256u);
    EXPECT_EQ(resourceBytes(text), all);
    // The euro sign lies above 255 and has no single byte here, so it turns into a question mark.
    EXPECT_EQ(resourceBytes(wxString::FromUTF8("\xe2\x82\xac")), "?");
}

// The same INF is reachable by name and through the driver table, and both ways must give equal
// bytes. Searching with CRLF on either side matches the whole line and shows that the line endings
// are kept.
TEST(Resources, InfTextsAreTheDriverTableEntriesAndCarryTheirDriverVer)
{
    EXPECT_EQ(resourceBytes(getResource("qxhcd.inf")), blobBytes(kDriverInfUsb2));
    EXPECT_EQ(resourceBytes(getResource("qxusb3hc.inf")), blobBytes(kDriverInfUsb3));
    EXPECT_NE(blobBytes(kDriverInfUsb2).find("\r\nDriverVer=09/30/2017,21.40.45.937\r\n"), std::string::npos);
    EXPECT_NE(blobBytes(kDriverInfUsb3).find("\r\nDriverVer = 11/16/2018,18.14.47.98\r\n"), std::string::npos);
}

TEST(Resources, CertificatesAreTheCommittedDerFiles)
{
    const struct {
        DriverBlob entry;
        const char* source;
    } cases[] = {
        {kDriverCertificateUsb2, "resources/drivers/qxhcd.cer"},
        {kDriverCertificateUsb3, "resources/drivers/qxusb3hc.cer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string der = blobBytes(c.entry);
        EXPECT_EQ(der, readSourceFile(c.source));
        // The header checks below index the first four bytes.
        ASSERT_GE(der.size(), 4u);
        // A DER certificate is one SEQUENCE with a two-byte length covering the rest.
        EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);
        // In DER, 0x82 says that the length follows in the next two bytes.
        EXPECT_EQ(static_cast<unsigned char>(der[1]), 0x82);
        // The high byte comes first: 0x03 and 0x10 give 784, and with the 4 header bytes the file
        // must be 788 bytes long.
        const size_t length = (static_cast<unsigned char>(der[2]) << 8) | static_cast<unsigned char>(der[3]);
        EXPECT_EQ(length + 4, der.size());
    }
    EXPECT_NE(blobBytes(kDriverCertificateUsb2), blobBytes(kDriverCertificateUsb3));
}

// The archive of a self-extracting package, found by its trailer
// "ZRSFX <offset> <length>\n" (16 digits each) at the very end.
std::string packageArchive(const std::string& package)
{
    // 6 for the tag and its space, 16 digits, a space, 16 digits and the newline.
    const size_t trailer = 40;
    if (package.size() < trailer || package.compare(package.size() - trailer, 6, "ZRSFX ") != 0)
        return std::string();
    // Base 10 is given explicitly, because leading zeros would otherwise make the number octal.
    const size_t offset = std::strtoul(package.substr(package.size() - trailer + 6, 16).c_str(), nullptr, 10);
    // The second number starts at 6 + 16 + 1 = 23.
    const size_t length = std::strtoul(package.substr(package.size() - trailer + 23, 16).c_str(), nullptr, 10);
    // The archive must end exactly where the trailer begins. On a mismatch the result is empty,
    // which tarMembers turns into an empty map.
    if (offset + length + trailer != package.size())
        return std::string();
    return package.substr(offset, length);
}

// Members of a tar archive by name; empty when the bytes are not one.
std::map<std::string, std::string> tarMembers(const std::string& archive)
{
    std::map<std::string, std::string> members;
    size_t at = 0;
    // Tar is laid out in blocks of 512 bytes, with a header block before the contents of each
    // member.
    while (at + 512 <= archive.size()) {
        const std::string header = archive.substr(at, 512);
        // A block starting with a zero byte has no name and marks the end of the archive.
        if (header[0] == '\0')
            break;
        if (header.compare(257, 5, "ustar") != 0)
            return {};
        // Built from a C string, so the zero padding after the name is dropped.
        const std::string name(header.c_str());
        // The size is written in octal digits: "00000001750" means 1000 bytes.
        const size_t size = std::strtoul(header.substr(124, 12).c_str(), nullptr, 8);
        at += 512;
        // A member running past the end makes the whole result empty instead of returning a
        // partial list.
        if (at + size > archive.size())
            return {};
        members[name] = archive.substr(at, size);
        // Contents are padded to full blocks: 1000 bytes advance by 1024, 512 by 512, and an empty
        // member by nothing.
        at += (size + 511) / 512 * 512;
    }
    return members;
}

// Unpacks each package in memory and compares its INF and certificate with the separate table
// entries, so the two copies cannot drift apart unnoticed.
TEST(Resources, DriverPackagesCarryTheirInfAndCertificate)
{
    const struct {
        DriverBlob package;
        DriverBlob inf;
        DriverBlob certificate;
        const char* infName;
        const char* certificateName;
    } cases[] = {
        {kDriverPackageUsb2, kDriverInfUsb2, kDriverCertificateUsb2, "qxhcd.inf", "qxhcd.cer"},
        {kDriverPackageUsb3, kDriverInfUsb3, kDriverCertificateUsb3, "qxusb3hc.inf", "qxusb3hc.cer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.infName);
        const std::map<std::string, std::string> members = tarMembers(packageArchive(blobBytes(c.package)));
        // A bad trailer or archive also fails here, as it leaves the map empty.
        ASSERT_GE(members.size(), 3u) << "INF, certificate and the stand-in driver (or its note)";
        // Checked with ASSERT because at() throws when the name is absent.
        ASSERT_EQ(members.count(c.infName), 1u);
        EXPECT_EQ(members.at(c.infName), blobBytes(c.inf));
        ASSERT_EQ(members.count(c.certificateName), 1u);
        EXPECT_EQ(members.at(c.certificateName), blobBytes(c.certificate));
    }
}

} // namespace
