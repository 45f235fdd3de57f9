/*
 * Checks the single-element XML texts that payload objects are written to and read from. serialize
 * takes an event id and gives the text; deserialize reads a text into an existing object and
 * reports whether it could. For the round trip, a filled builder and a matching fields overload
 * per class are joined by roundTripCase into a named function, so one loop can run classes of
 * different types. The other tests pin exact texts or feed hand-written ones, to fix how odd
 * numbers and flags are read, that missing attributes clear their fields, and that a refused text
 * leaves the object as it was.
 */
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/ConnectionLatencyStatisticPayload.h"
#include "payloads/HostPortPayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ReversePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleAutoUsePayload.h"
#include "payloads/ToggleFarlinkPayload.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

// Serves only as the id handed to serialize. It does not come back into a field on reading, so the
// comparison of fields does not depend on it.
constexpr int EVT_ID_USE_DEVICE_FROM_TEST = 58;

// Texts that exercise UTF-8 beyond the BMP and the five escaped characters;
// each field gets its own so that swapped fields show.
wxString hardText(int field)
{
    return wxString::FromUTF8("Grüße 東京 😀 \"q\" & 'a' <t> ") + wxString::Format("#%d", field);
}

// The overloads tie references to the members, and the payload's type picks the one used. They
// have to stand above roundTripCase: the payload classes are global, so a template would not find
// an overload declared after it in this unnamed namespace. A member left out of its list is not
// compared.
auto fields(const StringPayload& p)
{
    return std::tie(p.string);
}
auto fields(const ReversePayload& p)
{
    return std::tie(p.serverSerial, p.clientHost, p.clientPort);
}
auto fields(const HostPortPayload& p)
{
    return std::tie(p.host, p.port);
}
auto fields(const IgnoreDevicePayload& p)
{
    return std::tie(p.idVendor, p.idProduct, p.connectionId, p.deviceSerial, p.qualifyBySerial);
}
auto fields(const RenameServerPayload& p)
{
    return std::tie(p.serverSerial, p.serverName);
}
auto fields(const ToggleAutoUsePayload& p)
{
    return std::tie(p.serverSerial, p.serverName, p.serverInterfaceName, p.idProduct, p.idVendor, p.address,
                    p.connectionId, p.state);
}
auto fields(const ToggleFarlinkPayload& p)
{
    return std::tie(p.on, p.serverSerial);
}
auto fields(const QualifiedAddressPayload& p)
{
    return std::tie(p.address, p.connectionId);
}
auto fields(const SetDeviceNicknamePayload& p)
{
    return std::tie(p.address, p.connectionId, p.idVendor, p.idProduct, p.deviceSerial, p.nickname);
}
auto fields(const AddressConnIdStringPayload& p)
{
    return std::tie(p.address, p.connectionId, p.string);
}
auto fields(const ConnectionLatencyStatisticPayload& p)
{
    return std::tie(p.connectionId, p.latency, p.connectionName);
}

StringPayload filledString()
{
    StringPayload p;
    p.string = hardText(1);
    return p;
}
ReversePayload filledReverse()
{
    return ReversePayload(hardText(1), hardText(2), 17624);
}
HostPortPayload filledHostPort()
{
    HostPortPayload p;
    p.host = hardText(1);
    // Negative, to show that the port is kept as a signed number.
    p.port = -17625;
    return p;
}
IgnoreDevicePayload filledIgnore()
{
    IgnoreDevicePayload p;
    p.idVendor = 0x1234;
    p.idProduct = 0x5678;
    p.connectionId = 65535;
    p.deviceSerial = hardText(1);
    p.qualifyBySerial = true;
    return p;
}
RenameServerPayload filledRename()
{
    return RenameServerPayload(hardText(1), hardText(2));
}
ToggleAutoUsePayload filledToggleAutoUse()
{
    // The constructor takes the product id before the vendor id, the reverse of the order in
    // IgnoreDevicePayload's fields. Address and state are at the top of their ranges.
    return ToggleAutoUsePayload(hardText(1), hardText(2), hardText(3), 0x5678, 0x1234, 4294967295u, 7, 255);
}
ToggleFarlinkPayload filledToggleFarlink()
{
    ToggleFarlinkPayload p;
    p.on = true;
    p.serverSerial = hardText(1);
    return p;
}
QualifiedAddressPayload filledQualified()
{
    QualifiedAddressPayload p;
    p.address = 4294967295u;
    p.connectionId = 65534;
    return p;
}
SetDeviceNicknamePayload filledNickname()
{
    return SetDeviceNicknamePayload(123456789, 3, 0x1234, 0x5678, hardText(1), hardText(2));
}
AddressConnIdStringPayload filledAddressString()
{
    AddressConnIdStringPayload p;
    p.address = 99;
    p.connectionId = 12;
    p.string = hardText(1);
    return p;
}
ConnectionLatencyStatisticPayload filledLatency()
{
    ConnectionLatencyStatisticPayload p;
    p.connectionId = 5;
    // Has an exact binary form and fits in the six decimals that are written, so the value read
    // back is equal to the last bit and plain == will do.
    p.latency = 42.125f;
    p.connectionName = hardText(1);
    return p;
}

// std::function hides the payload type, which lets cases for unrelated classes sit in one array.
struct RoundTripCase {
    const char* name;
    std::function<void()> run;
};

// Writes the filled object, reads the text into a fresh one and compares;
// also the same text into an object that held other values, since reading
// must overwrite every field.
template <class Payload>
RoundTripCase roundTripCase(const char* name, Payload (*make)())
{
    // Only the builder's pointer is captured, by value, so the case can be run after this function
    // has returned.
    return {name, [make] {
                const Payload original = make();
                const wxString text = original.serialize(EVT_ID_USE_DEVICE_FROM_TEST);
                Payload fresh;
                // A fatal failure returns from this lambda only, so the loop over the other
                // classes goes on.
                ASSERT_TRUE(fresh.deserialize(text)) << text;
                EXPECT_TRUE(fields(fresh) == fields(original)) << text;
                // Writing the read object again must give the very same text, which also covers
                // anything the fields overload might not list.
                EXPECT_EQ(fresh.serialize(EVT_ID_USE_DEVICE_FROM_TEST), text);
                EXPECT_TRUE(text.EndsWith("/>\n")) << text;
                // Find gives the first line feed, so this proves that the final one is the only
                // one and a payload stays on a single line.
                EXPECT_EQ(text.Find('\n'), static_cast<int>(text.length()) - 1) << text;
                EXPECT_FALSE(text.StartsWith("<?xml")) << text;
            }};
}

} // namespace

TEST(SerializablePayload, EveryClassRoundTripsHardTexts)
{
    const RoundTripCase cases[] = {
        roundTripCase("StringPayload", filledString),
        roundTripCase("ReversePayload", filledReverse),
        roundTripCase("HostPortPayload", filledHostPort),
        roundTripCase("IgnoreDevicePayload", filledIgnore),
        roundTripCase("RenameServerPayload", filledRename),
        roundTripCase("ToggleAutoUsePayload", filledToggleAutoUse),
        roundTripCase("ToggleFarlinkPayload", filledToggleFarlink),
        roundTripCase("QualifiedAddressPayload", filledQualified),
        roundTripCase("SetDeviceNicknamePayload", filledNickname),
        roundTripCase("AddressConnIdStringPayload", filledAddressString),
        roundTripCase("ConnectionLatencyStatisticPayload", filledLatency),
    };
    for (const RoundTripCase& c : cases) {
        // The assertions sit in code shared by the classes, so without this a failure would not
        // name the class.
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// These texts fix attribute names, their order and the number formats, which a round trip alone
// would not notice if writer and reader changed together. Ids are written in decimal: 0x5678 is
// 22136 and 0x1234 is 4660.
TEST(SerializablePayload, GoldenTexts)
{
    QualifiedAddressPayload qualified;
    qualified.address = 3;
    qualified.connectionId = 2;
    EXPECT_EQ(qualified.serialize(58), "<QualifiedAddressPayload eventId=\"58\" address=\"3\" connectionId=\"2\"/>\n");

    EXPECT_EQ(ToggleAutoUsePayload("S1", "Hub", "eth0", 0x5678, 0x1234, 9, 2, 255).serialize(52),
              "<ToggleAutoUsePayload eventId=\"52\" serverSerial=\"S1\" serverName=\"Hub\" "
              "serverInterfaceName=\"eth0\" idProduct=\"22136\" idVendor=\"4660\" address=\"9\" "
              "connectionId=\"2\" state=\"255\"/>\n");

    IgnoreDevicePayload ignore;
    ignore.idVendor = 0x1234;
    ignore.idProduct = 0x5678;
    ignore.connectionId = 1;
    // The five special characters come out escaped, while the tab and the line feed are written as
    // they are.
    ignore.deviceSerial = wxString::FromUTF8("a\"&'<>\tb\nü");
    EXPECT_EQ(ignore.serialize(-7),
              wxString::FromUTF8("<IgnoreDevicePayload eventId=\"-7\" idVendor=\"4660\" "
                                 "idProduct=\"22136\" connectionId=\"1\" "
                                 "deviceSerial=\"a&quot;&amp;&apos;&lt;&gt;\tb\nü\" "
                                 "qualifyBySerial=\"false\"/>\n"));

    ToggleFarlinkPayload farlink;
    farlink.on = true;
    farlink.serverSerial = "X";
    EXPECT_EQ(farlink.serialize(95), "<ToggleFarlinkPayload eventId=\"95\" serverSerial=\"X\" on=\"true\"/>\n");

    HostPortPayload hostPort;
    hostPort.host = "hub.local";
    hostPort.port = 17625;
    EXPECT_EQ(hostPort.serialize(21), "<HostPortPayload eventId=\"21\" host=\"hub.local\" port=\"17625\"/>\n");
    hostPort.port = -5;
    EXPECT_TRUE(hostPort.serialize(21).Contains("port=\"-5\""));

    EXPECT_EQ(ReversePayload("S", "10.0.0.1", 17627).serialize(75),
              "<ReversePayload eventId=\"75\" serverSerial=\"S\" clientHost=\"10.0.0.1\" "
              "clientPort=\"17627\"/>\n");

    ConnectionLatencyStatisticPayload latency;
    latency.connectionId = 4;
    latency.latency = 1.5f;
    latency.connectionName = "Hub";
    // This payload writes no eventId, so the text is the same for whichever id is passed. The
    // float has six decimals: 1.5 becomes 1.500000.
    const wxString expected = "<ConnectionLatencyStatisticPayload connectionId=\"4\" "
                              "latency=\"1.500000\" connectionName=\"Hub\"/>\n";
    for (int id : {0, 93, -1})
        EXPECT_EQ(latency.serialize(id), expected) << id;
}

// The 16-bit connection id is read as a signed 32-bit number held at its limits and then cut to
// its low bits: 4294967295 is held at 2147483647, whose low 16 bits are 65535, and -4294967295 at
// the lower limit, whose low bits are 0. The address is unsigned: too large a number gives 0, and
// a minus sign wraps, so -4294967295 gives 1.
TEST(SerializablePayload, ReadingAppliesTheValueRules)
{
    struct Case {
        const char* value;
        uint16_t connectionId;
        uint32_t address;
    };
    const Case cases[] = {
        {"70000", 4464, 70000},
        {"-1", 65535, 4294967295u},
        {"12abc", 12, 12},
        {"  +7", 7, 7},
        {"abc", 0, 0},
        {"", 0, 0},
        {"4294967295", 65535, 4294967295u},
        {"4294967296", 65535, 0},
        {"99999999999999999999999", 65535, 0},
        {"-4294967295", 0, 1},
    };
    for (const Case& c : cases) {
        QualifiedAddressPayload p;
        ASSERT_TRUE(p.deserialize(
            wxString::Format("<QualifiedAddressPayload address=\"%s\" connectionId=\"%s\"/>", c.value, c.value)));
        EXPECT_EQ(p.connectionId, c.connectionId) << c.value;
        EXPECT_EQ(p.address, c.address) << c.value;
    }

    ToggleAutoUsePayload state;
    ASSERT_TRUE(state.deserialize("<x state=\"256\"/>"));
    // One byte keeps the remainder after 256, so 256 gives 0 and 259 gives 3.
    EXPECT_EQ(state.state, 0);
    ASSERT_TRUE(state.deserialize("<x state=\"259\"/>"));
    EXPECT_EQ(state.state, 3);

    for (const char* flag : {"TRUE", "1", "True", " true", "true "}) {
        ToggleFarlinkPayload p;
        // Set beforehand so that a false afterwards must come from the reading. Only the exact
        // text "true" counts, without blanks or capitals.
        p.on = true;
        ASSERT_TRUE(p.deserialize(wxString::Format("<ToggleFarlinkPayload on=\"%s\"/>", flag)));
        EXPECT_FALSE(p.on) << flag;
    }

    ConnectionLatencyStatisticPayload latency;
    ASSERT_TRUE(latency.deserialize("<x latency=\"2.1234567\"/>"));
    EXPECT_FLOAT_EQ(latency.latency, 2.1234567f);
    ASSERT_TRUE(latency.deserialize("<x latency=\"ms\"/>"));
    // Text without a leading number reads as zero and is not an error.
    EXPECT_EQ(latency.latency, 0.0f);
}

TEST(SerializablePayload, ReadingOverwritesEveryFieldAndIgnoresOthers)
{
    // Missing attributes clear their fields; unknown ones, "eventId" among
    // them, change nothing; the element name plays no part.
    IgnoreDevicePayload p = filledIgnore();
    ASSERT_TRUE(p.deserialize("<StringPayload eventId=\"3\" idProduct=\"9\" colour=\"red\" connectionId=\"4\"/>"));
    // The filled object had other values in all five fields, so these zeros and the empty text
    // come from the reading.
    EXPECT_EQ(p.idVendor, 0);
    EXPECT_EQ(p.idProduct, 9);
    EXPECT_EQ(p.connectionId, 4);
    EXPECT_EQ(p.deviceSerial, "");
    EXPECT_FALSE(p.qualifyBySerial);

    // Attribute order does not matter; CR LF in a text comes back as LF.
    AddressConnIdStringPayload s;
    ASSERT_TRUE(s.deserialize("<a string=\"x\r\ny\rz\" connectionId=\"2\" address=\"1\"/>"));
    // The lone carriage return before z becomes a line feed as well.
    EXPECT_EQ(s.string, "x\ny\nz");
    EXPECT_EQ(s.address, 1u);

    // A character reference to a surrogate gives bytes that are not UTF-8:
    // the value reads as the empty text.
    ASSERT_TRUE(s.deserialize("<a string=\"ok&#xD800;\" address=\"5&#xDFFF;\"/>"));
    EXPECT_EQ(s.string, "");
    // The digit before the bad reference does not count: the value is emptied first and then read
    // as a number, giving 0 and not 5.
    EXPECT_EQ(s.address, 0u);
}

TEST(SerializablePayload, UnreadableTextsLeaveTheObjectAlone)
{
    // The comment and the declaration are well formed but hold no element, which is refused just
    // like broken markup.
    const char* texts[] = {
        "", "not xml", "<!-- only a comment -->", "<?xml version=\"1.0\"?>", "<a b=\"1\">", "<a b=1/>",
    };
    for (const char* text : texts) {
        SetDeviceNicknamePayload p = filledNickname();
        EXPECT_FALSE(p.deserialize(wxString::FromUTF8(text))) << text;
        // Compared with a newly built object, so a field changed before the refusal would show.
        EXPECT_TRUE(fields(p) == fields(filledNickname())) << text;
    }
    // A text holding what UTF-8 cannot carry counts as empty.
    StringPayload lone = filledString();
    wxString surrogate = "<a string=\"x\"/>";
    // The text around the surrogate is a good element, so the refusal is due to this one
    // character.
    surrogate.insert(0, 1, wxUniChar(0xD800));
    EXPECT_FALSE(lone.deserialize(surrogate));
    EXPECT_EQ(lone.string, hardText(1));
}

// Writing does not fail: the element keeps its usual form, and the value loses the good letters on
// both sides of the bad character.
TEST(SerializablePayload, TextThatUtf8CannotCarryIsWrittenEmpty)
{
    StringPayload p;
    p.string = "ab";
    p.string.insert(1, 1, wxUniChar(0xDC00));
    EXPECT_EQ(p.serialize(63), "<StringPayload eventId=\"63\" string=\"\"/>\n");
}
