// The "connection" and "device" elements of the client state: written into a
// document, printed, parsed again and read back, as the service GUI does.

#include "payloads/ConnectionEvent.h"
#include "payloads/DeviceEvent.h"
#include "payloads/XmlValueCodec.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>

namespace {

// Ties references, so nothing is copied and both objects must live until the comparison ends; a
// temporary passed in does, up to the end of the full expression. A field missing from this list
// is not compared by the round-trip tests, so a new member has to be added here too.
auto fields(const ConnectionEvent& e)
{
    return std::tie(e.serverName, e.interfaceName, e.hostname, e.host, e.serverSerial, e.serverMajor, e.serverMinor,
                    e.serverRevision, e.remoteAdmin, e.port, e.error, e.secure, e.connectionId, e.state,
                    e.connectedTime, e.uuid, e.transportId, e.farlinkAvailable, e.farlinkEnabled, e.farlinkId,
                    e.farlinkPin, e.farlinkAuthorized);
}

auto fields(const DeviceEvent& e)
{
    return std::tie(e.vendor, e.product, e.idVendor, e.idProduct, e.address, e.connectionId, e.state, e.serverSerial,
                    e.serverName, e.serverInterfaceName, e.deviceSerial, e.connectionUUID, e.boundConnectionUUID,
                    e.boundConnectionIp, e.boundConnectionIp6, e.boundClientHostname, e.nickname, e.clientId,
                    e.numConfigurations, e.numInterfacesInFirstConfiguration, e.firstInterfaceClass,
                    e.firstInterfaceSubClass, e.firstInterfaceProtocol, e.hideClientInfo);
}

// Mixes accented letters, Chinese, a character beyond the BMP and the five characters XML escapes.
// The number makes each field's text different, so two swapped fields do not compare equal.
wxString hardElementText(int field)
{
    return wxString::FromUTF8("Ünïcode 设备 😀 \"&'<>\" ") + wxString::Format("#%d", field);
}

// Gives N bytes 17 apart, wrapping at 256: pattern<4>(7) is 7, 24, 41, 58, and pattern<16>(200)
// runs 200, 217, 234, 251, 12 and on. Different starts keep the byte fields of one object apart.
template <size_t N>
std::array<uint8_t, N> pattern(uint8_t start)
{
    std::array<uint8_t, N> bytes{};
    for (size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<uint8_t>(start + i * 17);
    return bytes;
}

// Prints one element as the client-state document would.
template <class Event, class Writer>
std::string printed(const Event& event, Writer write)
{
    tinyxml2::XMLDocument document;
    // The element is made by the same document it is inserted into, because tinyxml2 nodes belong
    // to the document that created them.
    document.InsertEndChild((event.*write)(document));
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStr points into the printer, which ends with this function; the returned std::string is a
    // copy.
    return printer.CStr();
}

// The object the service GUI would rebuild from that printed text.
template <class Event>
Event reparsed(const std::string& text)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
    return Event(document.FirstChildElement());
}

// The attributes are pasted in as they are, so the caller must already have escaped them. This
// lets a test feed values that the writer would not produce.
ConnectionEvent connectionFromAttributes(const std::string& attributes)
{
    return reparsed<ConnectionEvent>("<connection " + attributes + "/>");
}

DeviceEvent deviceFromAttributes(const std::string& attributes)
{
    return reparsed<DeviceEvent>("<device " + attributes + "/>");
}

// Uses the ends of several ranges, such as 65535, 255 and 127, and a negative port. The byte
// fields go in as bare pointers without a length, so the sizes chosen here, 16 for the ids and 4
// for the pin, have to agree with the event's arrays.
ConnectionEvent filledConnection()
{
    const auto uuid = pattern<16>(1);
    const auto transportId = pattern<16>(100);
    const auto farlinkId = pattern<16>(200);
    const auto pin = pattern<4>(7);
    return ConnectionEvent(65535, true, 255, 7, 200, true, hardElementText(1), hardElementText(2), hardElementText(3),
                           hardElementText(4), 3, 1606114956, hardElementText(5), -17625, true, uuid.data(),
                           transportId.data(), true, false, farlinkId.data(), pin.data(), 127);
}

// The address is the largest 32-bit value, which a reader going through a signed int would spoil.
// The class, subclass and protocol bytes all differ, so a mix-up among them shows.
DeviceEvent filledDevice()
{
    DeviceEvent d;
    d.vendor = hardElementText(1);
    d.product = hardElementText(2);
    d.idVendor = 0x1234;
    d.idProduct = 0xFFFF;
    d.address = 4294967295u;
    d.connectionId = 12;
    d.state = 3;
    d.serverSerial = hardElementText(3);
    d.serverName = hardElementText(4);
    d.serverInterfaceName = hardElementText(5);
    d.deviceSerial = hardElementText(6);
    d.connectionUUID = pattern<16>(1);
    d.boundConnectionUUID = pattern<16>(2);
    d.boundConnectionIp = {192, 168, 1, 77};
    d.boundConnectionIp6 = pattern<16>(3);
    d.boundClientHostname = hardElementText(7);
    d.nickname = hardElementText(8);
    d.clientId = hardElementText(9);
    d.numConfigurations = 255;
    d.numInterfacesInFirstConfiguration = 4;
    d.firstInterfaceClass = 0xFF;
    d.firstInterfaceSubClass = 1;
    d.firstInterfaceProtocol = 2;
    d.hideClientInfo = true;
    return d;
}

// Runs a test body under a given TZ and puts the process's zone back after.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied into savedZone because the pointer from getenv may no longer hold
        // once setenv changes the variable. hadZone tells an unset TZ from an empty one, which the
        // C library treats differently.
        const char* tz = std::getenv("TZ");
        hadZone = tz != nullptr;
        if (hadZone)
            savedZone = tz;
    }
    // Also runs after a failed assertion, so a test's zone does not leak into the next one. A TZ
    // that was not set is removed again, since setting it to "" would not bring back the system's
    // default zone.
    void TearDown() override
    {
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // tzset makes the C library take up the new TZ at once; not every conversion function is bound
    // to look at the variable again by itself.
    static void useZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool hadZone = false;
    std::string savedZone;
};

} // namespace

// The text is compared in two halves around the value of connectedTime, because times are written
// as local time and the value can vary with the machine's zone. Sixteen zero bytes make 22 letters
// A and "==", four make six and "==".
TEST(ConnectionElement, GoldenTextOfAnEmptyConnection)
{
    ConnectionEvent empty;
    // A find result of 0 means that the text starts with this part, so the order of the attributes
    // is pinned as well.
    EXPECT_EQ(printed(empty, &ConnectionEvent::writeConnectionXml)
                  .find("<connection connectionId=\"0\" secure=\"false\" serverMajor=\"0\" "
                        "serverMinor=\"0\" serverRevision=\"0\" remoteAdmin=\"false\" serverName=\"\" "
                        "interfaceName=\"\" hostname=\"\" serverSerial=\"\" state=\"0\" "
                        "connectedTime=\""),
              0u);
    const std::string text = printed(empty, &ConnectionEvent::writeConnectionXml);
    EXPECT_NE(text.find("\" host=\"\" port=\"0\" error=\"false\" "
                        "uuid=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
                        "transportId=\"AAAAAAAAAAAAAAAAAAAAAA==\" farlinkEnabled=\"false\" "
                        "farlinkAvailable=\"false\" farlinkId=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
                        "farlinkPin=\"AAAAAA==\" farlinkAuthorized=\"0\"/>\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(fields(reparsed<ConnectionEvent>(text)) == fields(empty));
}

// Further down, substr(11) cuts off "<connection", which is 11 characters long, so that another
// attribute can be put in front of the rest of the printed element.
TEST(ConnectionElement, RoundTripsEveryField)
{
    const ConnectionEvent original = filledConnection();
    const std::string text = printed(original, &ConnectionEvent::writeConnectionXml);
    const ConnectionEvent back = reparsed<ConnectionEvent>(text);
    EXPECT_TRUE(fields(back) == fields(original)) << text;

    // Extra attributes (the caller adds "ip") and another order read the same.
    EXPECT_TRUE(fields(reparsed<ConnectionEvent>("<connection ip=\"1.2.3.4\"" + text.substr(11))) == fields(original));

    // Copies are independent of their source.
    ConnectionEvent copy(original);
    ConnectionEvent assigned;
    assigned = copy;
    // Changes one text and one byte in the object that was assigned from. If the two shared any of
    // that data, the comparison with the original would fail.
    copy.serverName = "changed";
    copy.uuid[0] ^= 0xFF;
    EXPECT_TRUE(fields(assigned) == fields(original));
}

// The signed byte is written as an unsigned 32-bit number: -1 becomes 4294967295 and -128 becomes
// 4294967168. Reading must bring the sign back from the low eight bits, 0xFF and 0x80 in these two
// cases.
TEST(ConnectionElement, FarlinkAuthorizedKeepsNegativeValues)
{
    for (int value : {0, 1, 127, -1, -2, -128}) {
        ConnectionEvent e;
        e.farlinkAuthorized = static_cast<int8_t>(value);
        const std::string text = printed(e, &ConnectionEvent::writeConnectionXml);
        if (value < 0) {
            // The LL constant makes the sum 64 bits wide; 4294967296 does not fit in 32.
            EXPECT_NE(text.find("farlinkAuthorized=\"" + std::to_string(4294967296LL + value)), std::string::npos);
        }
        EXPECT_EQ(reparsed<ConnectionEvent>(text).farlinkAuthorized, value) << text;
    }
}

// Narrow fields keep the low bits: 70000 - 65536 = 4464, 300 - 256 = 44, and -1 gives 255. Signed
// 32-bit fields stop at their limits instead. A flag is true only for the exact text "true", so
// "TRUE" and "1" read as false.
TEST(ConnectionElement, ReadingAppliesTheValueRules)
{
    const ConnectionEvent e =
        connectionFromAttributes("connectionId=\"70000\" serverMajor=\"300\" serverMinor=\"-1\" secure=\"TRUE\" "
                                 "remoteAdmin=\"1\" error=\"true\" state=\"99999999999\" port=\"-99999999999\"");
    EXPECT_EQ(e.connectionId, 4464);
    EXPECT_EQ(e.serverMajor, 44);
    EXPECT_EQ(e.serverMinor, 255);
    EXPECT_FALSE(e.secure);
    EXPECT_FALSE(e.remoteAdmin);
    EXPECT_TRUE(e.error);
    EXPECT_EQ(e.state, 2147483647);
    // Written as a subtraction because 2147483648 does not fit in an int, so its negative cannot
    // be written directly.
    EXPECT_EQ(e.port, -2147483647 - 1);
    EXPECT_EQ(e.connectedTime, -1) << "a missing time is no time";

    const ConnectionEvent none = connectionFromAttributes("");
    EXPECT_EQ(none.connectionId, 0);
    EXPECT_EQ(none.serverName, "");
    EXPECT_EQ(none.uuid, (std::array<uint8_t, 16>{}));
}

// Four characters carry three bytes, so 16 bytes take five full groups and a padded one holding
// the last byte. Decoding stops at the first group with a fault: a bad character in the fifth
// group leaves 12 bytes, a fault in the sixth leaves 15, and a leading blank spoils the first
// group and so leaves nothing.
TEST(ConnectionElement, Base64FaultsKeepWholeGroupsAndZeroTheRest)
{
    auto full = pattern<16>(1);
    // The pattern would end in 1 + 15 * 17 = 256, which wraps to 0 and could not be told from a
    // byte that was zeroed. 0xFF makes the loss of the last byte visible.
    full[15] = 0xFF;
    std::array<uint8_t, 16> first15 = full;
    first15[15] = 0;
    const std::array<uint8_t, 16> first12 = {1, 18, 35, 52, 69, 86, 103, 120, 137, 154, 171, 188};
    // "ARIjNEVWZ3iJmqu8zd7v" is the first 15 bytes; "AA==" after it adds one.
    struct Case {
        const char* value;
        std::array<uint8_t, 16> expected;
    };
    // In the row with too much data, the sixth group holds three bytes and only one still fits.
    // The group is dropped whole, so the last byte stays 0 instead of taking the group's first
    // byte.
    const Case cases[] = {
        {"ARIjNEVWZ3iJmqu8zd7v/w==", full},        {"ARIjNEVWZ3iJmqu8zd7v/w", first15}, // 22 characters, no padding
        {"ARIjNEVWZ3iJmqu8zd7v/xAhMg==", first15},                                      // 20 bytes of data
        {"ARIjNEVWZ3iJmqu8zd7v/w==AAAA", first15},                                      // data after the padding
        {"ARIjNEVWZ3iJmqu8zd7 /w==", first12},                                          // blank inside
        {"ARIjNEVWZ3iJmqu8zd7*/w==", first12},                                          // outside the alphabet
        {"ARIjNEVWZ3iJmqu8zd7v/=w=", first15},                                          // misplaced padding
        {"ARIjNEVWZ3iJmqu8zd7v/===", first15},     {" ARIjNEVWZ3iJmqu8zd7v/w==", {}},   {"", {}},
    };
    for (const Case& c : cases) {
        const ConnectionEvent e = connectionFromAttributes(std::string("uuid=\"") + c.value + "\"");
        EXPECT_EQ(e.uuid, c.expected) << c.value;
    }
    // Well-formed but short: three bytes are filled in and the fourth is zero.
    EXPECT_EQ(connectionFromAttributes("farlinkPin=\"AQID\"").farlinkPin, (std::array<uint8_t, 4>{1, 2, 3, 0}));
}

TEST_F(TimeZoneTest, ConnectedTimeIsLocalTimeAndRoundTrips)
{
    struct Zone {
        const char* tz;
        const char* epochText;
        const char* sampleText; // 1606114956 = 2020-11-23T07:02:36 UTC
    };
    // The sign in a TZ text is reversed: "CST-8" lies eight hours ahead of UTC, so 07:02:36
    // becomes 15:02:36. The third zone is five hours behind in November, after its summer time has
    // ended, which gives 02:02:36.
    const Zone zones[] = {
        {"UTC0", "1970-01-01T00:00:00", "2020-11-23T07:02:36"},
        {"CST-8", "1970-01-01T08:00:00", "2020-11-23T15:02:36"},
        {"EST5EDT,M3.2.0,M11.1.0", "1969-12-31T19:00:00", "2020-11-23T02:02:36"},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        useZone(zone.tz);
        // An empty text has two meanings here. For -1 it is the expected value, as no time is
        // written as "". For 2147483646 it means that the written text is not checked, only the
        // round trip.
        for (auto [seconds, written] : {std::pair<int32_t, std::string>{0, zone.epochText},
                                        {1606114956, zone.sampleText},
                                        {-1, ""},
                                        {2147483646, ""}}) {
            ConnectionEvent e;
            e.connectedTime = seconds;
            const std::string text = printed(e, &ConnectionEvent::writeConnectionXml);
            if (!written.empty() || seconds == -1) {
                EXPECT_NE(text.find("connectedTime=\"" + written + "\""), std::string::npos) << text;
            }
            EXPECT_EQ(reparsed<ConnectionEvent>(text).connectedTime, seconds) << text;
        }
    }
}

// The first group of texts breaks the form, with blanks, a zone letter or missing seconds. Others
// have the right form but no such date or hour: month 13, 29 February in 2021, hour 24. The rest
// lie outside the accepted range.
TEST_F(TimeZoneTest, ConnectedTimeInAnyOtherFormIsNoTime)
{
    useZone("CST-8");
    // 08:00:01 in this zone is 00:00:01 UTC, hence 1; two seconds earlier would be before 1970 and
    // is refused below.
    EXPECT_EQ(connectionFromAttributes("connectedTime=\"1970-01-01T08:00:01\"").connectedTime, 1);
    // The text from 2038 is 03:14:07 UTC, second 2147483647. It reads as no time, while 2147483646
    // still makes the round trip in the test above.
    const char* malformed[] = {
        "2020-11-23T07:02:36 ", "2020-11-23 07:02:36", " 2020-11-23T07:02:36",
        "2020-11-23T07:02:36Z", "2020-11-23T07:02",    "2020-13-01T00:00:00",
        "2021-02-29T00:00:00",  "2020-11-23T24:00:00", "1969-12-31T23:59:59",
        "1970-01-01T07:59:59", // before 1970 in UTC
        "2038-01-19T11:14:07",  "abcd-ef-ghTij:kl:mn", "",
    };
    for (const char* value : malformed)
        EXPECT_EQ(connectionFromAttributes(std::string("connectedTime=\"") + value + "\"").connectedTime, -1) << value;
    // Local midnight is 16:00 UTC on the day before: 1582934400 - 8 * 3600 = 1582905600. The leap
    // day itself is accepted.
    EXPECT_EQ(connectionFromAttributes("connectedTime=\"2020-02-29T00:00:00\"").connectedTime, 1582905600);
}

TEST(DeviceElement, EmptyDeviceGoldenAndRoundTrip)
{
    const DeviceEvent empty;
    const std::string text = printed(empty, &DeviceEvent::writeDeviceXml);
    // Without a time field nothing depends on the zone, so the whole text can be compared,
    // attribute order and final line feed included.
    EXPECT_EQ(text,
              "<device vendor=\"\" product=\"\" idVendor=\"0\" idProduct=\"0\" address=\"0\" "
              "connectionId=\"0\" state=\"0\" serverSerial=\"\" serverName=\"\" "
              "serverInterfaceName=\"\" deviceSerial=\"\" "
              "connectionUUID=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
              "boundConnectionUUID=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundConnectionIp=\"AAAAAA==\" "
              "boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"\" "
              "nickname=\"\" clientId=\"\" numConfigurations=\"0\" "
              "numInterfacesInFirstConfiguration=\"0\" firstInterfaceClass=\"0\" "
              "firstInterfaceSubClass=\"0\" firstInterfaceProtocol=\"0\" "
              "hideClientInfo=\"false\"/>\n");
    EXPECT_TRUE(fields(reparsed<DeviceEvent>(text)) == fields(empty));
}

TEST(DeviceElement, RoundTripsEveryField)
{
    const DeviceEvent original = filledDevice();
    const std::string text = printed(original, &DeviceEvent::writeDeviceXml);
    EXPECT_TRUE(fields(reparsed<DeviceEvent>(text)) == fields(original)) << text;

    // The caller appends "autoUse"; the reader ignores it.
    tinyxml2::XMLDocument document;
    // The element belongs to the document though it is not inserted, so the document has to
    // outlive the read below. Nothing is printed or parsed on this path.
    tinyxml2::XMLElement* element = original.writeDeviceXml(document);
    element->SetAttribute("autoUse", "true");
    EXPECT_TRUE(fields(DeviceEvent(element)) == fields(original));

    DeviceEvent copy(original);
    DeviceEvent assigned;
    assigned = copy;
    copy.nickname.clear();
    copy.boundConnectionIp.fill(0);
    EXPECT_TRUE(fields(assigned) == fields(original));
}

// The fields are formed one after another in one buffer: a text UTF-8
// cannot carry writes as empty and leaves nothing behind for the next field.
TEST(DeviceElement, TextUtf8CannotCarryWritesEmptyAndSparesTheNext)
{
    DeviceEvent d = filledDevice();
    // A lone surrogate after good letters: the whole value is dropped, not only the bad character.
    // The next field uses 0x110000, one past the last Unicode code point, which needs a wchar_t
    // wider than 16 bits.
    d.product = wxString(L"ab") + wxString(wchar_t(0xD800));
    d.deviceSerial = wxString(L"\u00e9") + wxString(wchar_t(0x110000));
    const DeviceEvent back = reparsed<DeviceEvent>(printed(d, &DeviceEvent::writeDeviceXml));
    // The fields checked along with the two bad ones are their neighbours in writing order, where
    // leftover bytes would turn up.
    EXPECT_EQ(back.vendor, d.vendor);
    EXPECT_EQ(back.product, "");
    EXPECT_EQ(back.idVendor, d.idVendor);
    EXPECT_EQ(back.serverInterfaceName, d.serverInterfaceName);
    EXPECT_EQ(back.deviceSerial, "");
    EXPECT_EQ(back.connectionUUID, d.connectionUUID);
}

TEST(DeviceElement, ReadingAppliesTheValueRules)
{
    struct AddressCase {
        const char* value;
        uint32_t address;
    };
    // Unlike the signed fields, a number too large for 32 bits does not stop at the limit but
    // reads as 0. A minus sign wraps, so -1 becomes the largest value, and digits count up to the
    // first other character.
    const AddressCase addresses[] = {
        {"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 4294967295u}, {"12abc", 12}, {"x", 0},
    };
    for (const AddressCase& c : addresses)
        EXPECT_EQ(deviceFromAttributes(std::string("address=\"") + c.value + "\"").address, c.address) << c.value;

    const DeviceEvent d =
        deviceFromAttributes("state=\"259\" idVendor=\"65536\" hideClientInfo=\"True\" boundConnectionIp=\"AQIDBAUG\" "
                             "vendor=\"a&amp;b&lt;&quot;\"");
    // 259 - 256 = 3, and 65536 leaves 0 in 16 bits.
    EXPECT_EQ(d.state, 3);
    EXPECT_EQ(d.idVendor, 0);
    EXPECT_FALSE(d.hideClientInfo);
    // The eight characters hold two groups of three bytes. The second does not fit in the one byte
    // left, so it is dropped whole and the last byte stays 0.
    EXPECT_EQ(d.boundConnectionIp, (std::array<uint8_t, 4>{1, 2, 3, 0}));
    EXPECT_EQ(d.vendor, "a&b<\"");

    // A value that is not UTF-8 reads as empty, numbers as 0.
    const DeviceEvent invalid = deviceFromAttributes("nickname=\"ok\xff\" address=\"5\xc3\"");
    // The good start of the value is lost too: "ok" is not kept, and the address is 0 and not 5,
    // although "12abc" above reads as 12.
    EXPECT_EQ(invalid.nickname, "");
    EXPECT_EQ(invalid.address, 0u);

    EXPECT_EQ(deviceFromAttributes("").state, 0) << "a device without state reads as gone";
    // A null element is accepted and gives the same fields as a default object.
    EXPECT_TRUE(fields(DeviceEvent(nullptr)) == fields(DeviceEvent()));
}

// What XML cannot carry never reaches a document: a reader that checks
// (xmllint, a browser) would refuse the whole of it.
TEST(XmlTextValue, CarriesOnlyXmlCharacters)
{
    // Tab, line feed and carriage return each become a blank. Other control characters below 0x20
    // and the noncharacters U+FFFE and U+FFFF are left out, while 0x7F, U+FFFD, U+009B and U+2028
    // are allowed in XML 1.0 and pass unchanged.
    const std::tuple<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a\tb\nc\rd", "a b c d"},
        {"\x01\x1b[31mred\x07\x7f", "[31mred\x7f"},
        {"x\xef\xbf\xbey\xef\xbf\xbfz\xef\xbf\xbd", "xyz\xef\xbf\xbd"},
        {"\xc2\x9b\xe2\x80\xa8", "\xc2\x9b\xe2\x80\xa8"},
    };
    for (const auto& [given, carried] : cases) {
        // Starts with some text to show that the function appends and leaves what is there alone.
        std::string out = "kept:";
        EXPECT_TRUE(XmlValueCodec::appendXmlText(wxString::FromUTF8(given), out));
        EXPECT_EQ(out, std::string("kept:") + carried) << given;
    }
    std::string out = "kept";
    // A text that cannot become UTF-8 is a failure, unlike one with characters that are merely
    // skipped: the result is false and nothing is appended.
    EXPECT_FALSE(XmlValueCodec::appendXmlText(wxString(wchar_t(0xD800)), out));
    EXPECT_EQ(out, "kept");
}
