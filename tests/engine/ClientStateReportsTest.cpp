// The report texts and the client-state document from a fed connection-state
// table: a logged-in TLS server with four devices (used here, used by another
// client over IPv6, used by a client that hides itself, free) and a second
// server that is still connecting and has none.

#include "engine/ClientStateReports.h"
#include "engine/LocalApplication.h"
#include "tests/support/engine/TestEngine.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <ctime>

namespace {

namespace ts = testing_support;

// The engine with fixed peer addresses, as a connection manager would give.
class ReportEngine : public ts::TestEngine {
public:
    // Connection 1 gets an IPv4 address, connection 2 an IPv6 one and other ids an empty text. The
    // value shows up as the last parenthesised part of the ADDRESS line and as the ip attribute of
    // the document.
    wxString getConnectionIpAsString(uint16_t connectionId) override
    {
        return connectionId == 1 ? "10.0.0.5" : connectionId == 2 ? "fd00::2" : "";
    }
    // Only connection 1 has peer details, so the ADDRESS line of "Office Hub" carries one more
    // parenthesised part than that of "Lab Hub".
    wxString getSslPeerInfoString(uint16_t connectionId) override
    {
        return connectionId == 1 ? "TLSv1.2 CN=office" : "";
    }
};

// The logged-in server. The host name differs from the address on purpose: device addresses are
// built from it, as in "office.5". The connect time of 1000 seconds reads as 00:16:40 in the
// document and, against the fixture's clock of 1100, as 100 seconds in the text.
ConnectionEvent officeHub()
{
    ConnectionEvent c;
    c.connectionId = 1;
    c.serverName = "Office Hub";
    c.interfaceName = "eth0";
    c.hostname = "office";
    c.host = "10.0.0.5";
    c.serverSerial = "S1";
    c.serverMajor = 3;
    c.serverMinor = 8;
    c.serverRevision = 1;
    c.state = 3;
    c.connectedTime = 1000;
    c.port = 17625;
    c.secure = true;
    return c;
}

// The server that is still connecting. It has no host name, so the device list falls back to its
// address. Its serial is set, yet the text report is expected to leave that line blank while the
// document carries "S2".
ConnectionEvent labHub()
{
    ConnectionEvent c;
    c.connectionId = 2;
    c.serverName = "Lab Hub";
    c.host = "fd00::2";
    c.serverSerial = "S2";
    c.serverMajor = 2;
    c.state = 4;
    c.port = 17626;
    return c;
}

// The array starts uninitialised, so the fill has to cover it before it is returned. Distinct fill
// values make the ids easy to tell apart in the document: sixteen bytes of 0x11 encode as
// "ERER...".
std::array<uint8_t, 16> filled(uint8_t value)
{
    std::array<uint8_t, 16> bytes;
    bytes.fill(value);
    return bytes;
}

// A device of connection 1 in state 3, with no client bound to it yet. The 0x11 id stands for this
// program's own connection; SetUp gives a device the same bound id to make it "in use by you", or
// another one to make it somebody else's.
DeviceEvent device(uint32_t address, const char* vendor, const char* product, uint16_t vid, uint16_t pid)
{
    DeviceEvent d;
    d.address = address;
    d.connectionId = 1;
    d.vendor = vendor;
    d.product = product;
    d.idVendor = vid;
    d.idProduct = pid;
    d.state = 3;
    d.serverSerial = "S1";
    d.serverName = "Office Hub";
    d.serverInterfaceName = "eth0";
    d.connectionUUID = filled(0x11);
    return d;
}

// Fills one engine's table and its auto-use rules before each test, so a test can change records
// or settings without affecting the next one.
class ClientStateReportsTest : public ::testing::Test {
protected:
    // The time zone is pinned first because the document prints the connect time as a date.
    // Without that, the expected text could depend on the machine the test runs on.
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        ConnectionStateTable::Hold table = engine.connectionStates.hold();
        // The hold lasts until SetUp returns, so the configuration writes at the end run while the
        // table is held. Code that took the two in the opposite order could deadlock with this
        // one.
        table.recordConnectionEvent(officeHub());
        table.recordConnectionEvent(labHub());

        // The free device: no client and no bound id, which the reports give as "NO ONE". It is
        // the only one with a device serial, so only its report has a SERIAL line.
        DeviceEvent printer = device(8, "Tamsel", "Printer", 0x1234, 0x0002);
        printer.state = 1;
        printer.deviceSerial = "SN-1";
        // Client name, bound id and address are all filled in although the client hides itself.
        // This way the tests show that the flag suppresses them in the texts, and not that they
        // were missing.
        DeviceEvent dongle = device(7, "Acme", "Dongle", 0x0bda, 0x0001);
        dongle.clientId = "bob";
        dongle.boundConnectionUUID = filled(0x33);
        dongle.boundConnectionIp = {192, 0, 2, 9};
        dongle.hideClientInfo = true;
        // Only the IPv6 address is set and the IPv4 bytes stay zero, so the reports have to print
        // the IPv6 one.
        DeviceEvent camera = device(6, "Acme", "Camera", 0x0bda, 0x8153);
        camera.clientId = "alice";
        camera.boundConnectionUUID = filled(0x22);
        ::inet_pton(AF_INET6, "2001:db8::7", camera.boundConnectionIp6.data());
        camera.boundClientHostname = "alice-pc";
        DeviceEvent widget = device(5, "Tamsel", "Widget", 0x1234, 0x5678);
        widget.nickname = "Scanner";
        widget.clientId = "me";
        // Equal ids are what makes the reports say "YOU"; the client name "me" is not shown in the
        // texts.
        widget.boundConnectionUUID = widget.connectionUUID;
        // Newest first: the widget leads the list.
        for (const DeviceEvent& d : {printer, dongle, camera, widget})
            table.recordDeviceEvent(d);

        // The key is server serial, product id, vendor id and address, with the ids in decimal:
        // 0x5678 is 22136 and 0x1234 is 4660. It matches the widget as "devicePort", and "S1.8"
        // matches the printer as "port". The server-wide rule is stored as "0", which counts as
        // off, so camera and dongle come out as "not-set".
        engine.configWriteString("/AutoShare/S1.22136.4660.5", "1");
        engine.configWriteString("/AutoShare/S1.8", "1");
        engine.configWriteString("/AutoShare/S1", "0");
    }

    // Builds a new report object per call over the fixture's engine and table, so changes made in
    // the middle of a test show in the next report. The fixed clock keeps the "CONNECTED FOR" line
    // stable: 1100 - 1000 = 100 seconds.
    ClientStateReports reports()
    {
        return ClientStateReports(engine, engine.connectionStates, [] { return 1100; });
    }

    ReportEngine engine;
};

TEST_F(ClientStateReportsTest, ServerReports)
{
    EXPECT_EQ(reports().serverInfoText("Office Hub"),
              "NAME: Office Hub\n"
              "VERSION: 3.8.1\n"
              "STATE: Logged in\n"
              "ADDRESS: 10.0.0.5 (TLSv1.2 CN=office) (10.0.0.5)\n"
              "PORT: 17625\n"
              "CONNECTED FOR: 100 sec\n"
              "CONNECTION ID: 1\n"
              "INTERFACE: eth0\n"
              "SERIAL NUMBER: S1\n");
    // A server that is not logged in keeps all its lines, with time, interface and serial left
    // empty. The minor and revision numbers that were not set print as zeros.
    EXPECT_EQ(reports().serverInfoText("Lab Hub"),
              "NAME: Lab Hub\n"
              "VERSION: 2.0.0\n"
              "STATE: Connecting\n"
              "ADDRESS: fd00::2 (fd00::2)\n"
              "PORT: 17626\n"
              "CONNECTED FOR: \n"
              "CONNECTION ID: 2\n"
              "INTERFACE: \n"
              "SERIAL NUMBER: \n");
    // The lookup by name is case-sensitive, and a name without a match gives an empty text.
    EXPECT_EQ(reports().serverInfoText("office hub"), "");

    ConnectionEvent failing = officeHub();
    failing.error = true;
    // The temporary hold ends with this statement, so the table is free again before the report
    // reads it. The event carries the id of a known connection and therefore updates that entry
    // instead of adding a second one.
    engine.connectionStates.hold().recordConnectionEvent(failing);
    EXPECT_NE(reports().serverInfoText("Office Hub").find("STATE: Logged in (error)\n"), wxString::npos);
}

TEST_F(ClientStateReportsTest, DeviceReports)
{
    // The arguments are the device address and then the connection id. Optional lines such as
    // NICKNAME and SERIAL appear only when the device has a value for them.
    EXPECT_EQ(reports().deviceInfoText(5, 1),
              "ADDRESS: office.5\n"
              "VENDOR: Tamsel\n"
              "VENDOR ID: 0x1234\n"
              "PRODUCT: Widget\n"
              "PRODUCT ID: 0x5678\n"
              "NICKNAME: Scanner\n"
              "IN USE BY: YOU\n");
    EXPECT_EQ(reports().deviceInfoText(6, 1),
              "ADDRESS: office.6\n"
              "VENDOR: Acme\n"
              "VENDOR ID: 0x0bda\n"
              "PRODUCT: Camera\n"
              "PRODUCT ID: 0x8153\n"
              "IN USE BY: alice AT 2001:db8::7 (alice-pc)\n");
    // Neither the name "bob" nor the address may appear once the client asks to be hidden.
    EXPECT_EQ(reports().deviceInfoText(7, 1),
              "ADDRESS: office.7\n"
              "VENDOR: Acme\n"
              "VENDOR ID: 0x0bda\n"
              "PRODUCT: Dongle\n"
              "PRODUCT ID: 0x0001\n"
              "IN USE BY: SOMEONE");
    EXPECT_EQ(reports().deviceInfoText(8, 1),
              "ADDRESS: office.8\n"
              "VENDOR: Tamsel\n"
              "VENDOR ID: 0x1234\n"
              "PRODUCT: Printer\n"
              "PRODUCT ID: 0x0002\n"
              "SERIAL: SN-1\n"
              "IN USE BY: NO ONE\n");
    // Three ways to miss, each giving an empty text: an address the server does not have, a server
    // without devices, and a connection id that is not in the table.
    EXPECT_EQ(reports().deviceInfoText(9, 1), "");
    EXPECT_EQ(reports().deviceInfoText(5, 2), "");
    EXPECT_EQ(reports().deviceInfoText(5, 3), "");
}

TEST_F(ClientStateReportsTest, DeviceListTree)
{
    // Devices come in the reverse of the order they were recorded in. A star before the arrow
    // marks a device with its own active rule, here widget and printer, and the nickname replaces
    // the product name where there is one.
    EXPECT_EQ(reports().deviceListText(),
              "Office Hub (office:17625) \n"
              "  *--> Scanner (office.5) (In-use by you)\n"
              "   --> Camera (office.6) (In-use by:alice at 2001:db8::7)\n"
              "   --> Dongle (office.7) (In-use by someone)\n"
              "  *--> Printer (office.8) \n"
              "Lab Hub (fd00::2:17626) \n");
    // Turning the server-wide rule on puts the star at the end of the server's own line.
    engine.configWriteString("/AutoShare/S1", "1");
    EXPECT_EQ(reports().deviceListText().BeforeFirst('\n'), "Office Hub (office:17625) *");

    ReportEngine empty;
    EXPECT_EQ(ClientStateReports(empty, empty.connectionStates).deviceListText(), "");
}

TEST_F(ClientStateReportsTest, ClientStateDocument)
{
    EXPECT_EQ(
        reports().clientStateXml(),
        "<state>\n"
        "    <server>\n"
        "        <connection connectionId=\"1\" secure=\"true\" serverMajor=\"3\" serverMinor=\"8\" "
        "serverRevision=\"1\" remoteAdmin=\"false\" serverName=\"Office Hub\" interfaceName=\"eth0\" "
        "hostname=\"office\" serverSerial=\"S1\" state=\"3\" connectedTime=\"1970-01-01T00:16:40\" "
        "host=\"10.0.0.5\" port=\"17625\" error=\"false\" uuid=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
        "transportId=\"AAAAAAAAAAAAAAAAAAAAAA==\" farlinkEnabled=\"false\" farlinkAvailable=\"false\" "
        "farlinkId=\"AAAAAAAAAAAAAAAAAAAAAA==\" farlinkPin=\"AAAAAA==\" farlinkAuthorized=\"0\" ip=\"10.0.0.5\"/>\n"
        "        <device vendor=\"Tamsel\" product=\"Widget\" idVendor=\"4660\" idProduct=\"22136\" address=\"5\" "
        "connectionId=\"1\" state=\"3\" serverSerial=\"S1\" serverName=\"Office Hub\" serverInterfaceName=\"eth0\" "
        "deviceSerial=\"\" connectionUUID=\"EREREREREREREREREREREQ==\" "
        "boundConnectionUUID=\"EREREREREREREREREREREQ==\" "
        "boundConnectionIp=\"AAAAAA==\" boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"\" "
        "nickname=\"Scanner\" clientId=\"me\" numConfigurations=\"0\" numInterfacesInFirstConfiguration=\"0\" "
        "firstInterfaceClass=\"0\" firstInterfaceSubClass=\"0\" firstInterfaceProtocol=\"0\" hideClientInfo=\"false\" "
        "autoUse=\"devicePort\"/>\n"
        "        <device vendor=\"Acme\" product=\"Camera\" idVendor=\"3034\" idProduct=\"33107\" address=\"6\" "
        "connectionId=\"1\" state=\"3\" serverSerial=\"S1\" serverName=\"Office Hub\" serverInterfaceName=\"eth0\" "
        "deviceSerial=\"\" connectionUUID=\"EREREREREREREREREREREQ==\" "
        "boundConnectionUUID=\"IiIiIiIiIiIiIiIiIiIiIg==\" "
        "boundConnectionIp=\"AAAAAA==\" boundConnectionIp6=\"IAENuAAAAAAAAAAAAAAABw==\" "
        "boundClientHostname=\"alice-pc\" "
        "nickname=\"\" clientId=\"alice\" numConfigurations=\"0\" numInterfacesInFirstConfiguration=\"0\" "
        "firstInterfaceClass=\"0\" firstInterfaceSubClass=\"0\" firstInterfaceProtocol=\"0\" hideClientInfo=\"false\" "
        "autoUse=\"not-set\"/>\n"
        "        <device vendor=\"Acme\" product=\"Dongle\" idVendor=\"3034\" idProduct=\"1\" address=\"7\" "
        "connectionId=\"1\" state=\"3\" serverSerial=\"S1\" serverName=\"Office Hub\" serverInterfaceName=\"eth0\" "
        "deviceSerial=\"\" connectionUUID=\"EREREREREREREREREREREQ==\" "
        "boundConnectionUUID=\"MzMzMzMzMzMzMzMzMzMzMw==\" "
        "boundConnectionIp=\"wAACCQ==\" boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"\" "
        "nickname=\"\" clientId=\"bob\" numConfigurations=\"0\" numInterfacesInFirstConfiguration=\"0\" "
        "firstInterfaceClass=\"0\" firstInterfaceSubClass=\"0\" firstInterfaceProtocol=\"0\" hideClientInfo=\"true\" "
        "autoUse=\"not-set\"/>\n"
        "        <device vendor=\"Tamsel\" product=\"Printer\" idVendor=\"4660\" idProduct=\"2\" address=\"8\" "
        "connectionId=\"1\" state=\"1\" serverSerial=\"S1\" serverName=\"Office Hub\" serverInterfaceName=\"eth0\" "
        "deviceSerial=\"SN-1\" connectionUUID=\"EREREREREREREREREREREQ==\" "
        "boundConnectionUUID=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
        "boundConnectionIp=\"AAAAAA==\" boundConnectionIp6=\"AAAAAAAAAAAAAAAAAAAAAA==\" boundClientHostname=\"\" "
        "nickname=\"\" clientId=\"\" numConfigurations=\"0\" numInterfacesInFirstConfiguration=\"0\" "
        "firstInterfaceClass=\"0\" firstInterfaceSubClass=\"0\" firstInterfaceProtocol=\"0\" hideClientInfo=\"false\" "
        "autoUse=\"port\"/>\n"
        "    </server>\n"
        "    <server>\n"
        "        <connection connectionId=\"2\" secure=\"false\" serverMajor=\"2\" serverMinor=\"0\" "
        "serverRevision=\"0\" remoteAdmin=\"false\" serverName=\"Lab Hub\" interfaceName=\"\" "
        "hostname=\"\" serverSerial=\"S2\" state=\"4\" connectedTime=\"1970-01-01T00:00:00\" "
        "host=\"fd00::2\" port=\"17626\" error=\"false\" uuid=\"AAAAAAAAAAAAAAAAAAAAAA==\" "
        "transportId=\"AAAAAAAAAAAAAAAAAAAAAA==\" farlinkEnabled=\"false\" farlinkAvailable=\"false\" "
        "farlinkId=\"AAAAAAAAAAAAAAAAAAAAAA==\" farlinkPin=\"AAAAAA==\" farlinkAuthorized=\"0\" ip=\"fd00::2\"/>\n"
        "    </server>\n"
        "</state>\n");
}

// "all" wins over every other rule; a table without connections is the
// empty root.
TEST_F(ClientStateReportsTest, RulePrecedenceAndEmptyDocument)
{
    engine.configWriteString("/AutoShare/All", "1");
    std::string xml = reports().clientStateXml();
    // Shows that the printer is still listed; otherwise the two searches for absent text below
    // would also pass on a document without devices.
    EXPECT_NE(xml.find("address=\"8\""), std::string::npos);
    EXPECT_EQ(xml.find("autoUse=\"port\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("autoUse=\"not-set\""), std::string::npos) << xml;

    ReportEngine empty;
    EXPECT_EQ(ClientStateReports(empty, empty.connectionStates).clientStateXml(), "<state/>\n");
}

// A server that names itself and its devices with control characters: the
// text replies keep one line per entry with the controls shown escaped, and
// the document holds no character XML cannot carry (line breaks in a value
// read as the spaces they are written as; the other controls are left out).
TEST_F(ClientStateReportsTest, ControlCharactersInServerTextsStayOnTheirLine)
{
    // Holds an escape sequence, a bell, a line break followed by text shaped like a device line,
    // and U+009B, a control character that takes two bytes in UTF-8.
    const wxString hostile = wxString::FromUTF8("Evil\x1b[2J\a\r\n  *--> Fake (office.9) \xc2\x9b");
    ConnectionEvent evil = officeHub();
    evil.serverName = hostile;
    evil.hostname = "ev\nil";
    evil.interfaceName = hostile;
    evil.serverSerial = hostile;
    // Same address and connection as the widget, so it replaces that entry and the server still
    // has four devices.
    DeviceEvent gadget = device(5, "Tamsel", "Widget", 0x1234, 0x5678);
    gadget.nickname = hostile;
    gadget.vendor = hostile;
    gadget.clientId = hostile;
    gadget.boundConnectionUUID = filled(0x22);
    gadget.boundClientHostname = hostile;
    {
        // The inner block releases the table before the reports are asked for.
        ConnectionStateTable::Hold table = engine.connectionStates.hold();
        table.recordConnectionEvent(evil);
        table.recordDeviceEvent(gadget);
    }
    // Each control character becomes a backslash, an x and two upper-case hex digits, so the line
    // break reads as \x0D\x0A and the rest stays on the same line.
    const wxString shown = "Evil\\x1B[2J\\x07\\x0D\\x0A  *--> Fake (office.9) \\x9B";
    const wxString list = reports().deviceListText();
    EXPECT_EQ(list.BeforeFirst('\n'), shown + " (ev\\x0Ail:17625) ") << list;
    // The device line has no star although its address and ids fit a stored rule: the rules are
    // kept under serial "S1", and the server now reports another one.
    EXPECT_NE(list.Find("   --> " + shown + " (ev\\x0Ail.5) (In-use by:" + shown + " at "), wxNOT_FOUND) << list;
    // Four devices and two servers: six lines, none of them faked.
    EXPECT_EQ(list.Freq('\n'), 6u) << list;
    for (const wxString& text : {list, reports().serverInfoText(hostile), reports().deviceInfoText(5, 1)})
        for (wxUniChar c : text) {
            const auto code = c.GetValue();
            // Besides the line end, nothing below 0x20 and nothing from 0x7f to 0x9f may remain,
            // which covers DEL and the second block of control characters.
            EXPECT_TRUE(code == '\n' || (code >= 0x20 && !(code >= 0x7f && code <= 0x9f))) << text;
        }
    EXPECT_NE(reports().serverInfoText(hostile).Find("NAME: " + shown + "\nVERSION"), wxNOT_FOUND);
    // No bound address was set for this client, and the report prints that as "::".
    EXPECT_NE(reports().deviceInfoText(5, 1).Find("IN USE BY: " + shown + " AT :: (" + shown + ")\n"), wxNOT_FOUND);

    const std::string xml = reports().clientStateXml();
    // Escape and bell are dropped, while CR and LF turn into one space each. With the two spaces
    // already in the text that makes four before the star. U+009B stays, since XML 1.0 allows it.
    const std::string carried = "Evil[2J    *--&gt; Fake (office.9) \xc2\x9b";
    EXPECT_NE(xml.find("serverName=\"" + carried + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("nickname=\"" + carried + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("hostname=\"ev il\""), std::string::npos) << xml;
    // Between the elements the printer's own line ends; nothing else below
    // a space.
    for (char c : xml)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    // Reading the document back with a parser proves that it is well-formed and that "&gt;"
    // returns as the plain character.
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(
        document.RootElement()->FirstChildElement("server")->FirstChildElement("connection")->Attribute("serverName"),
        std::string("Evil[2J    *--> Fake (office.9) \xc2\x9b"));
}

// With a host name the address is "name.number". Without one, or without a connection at all, it
// is a single number with the connection id above the lower 32 bits: 1 * 4294967296 + 5 =
// 4294967301. The largest inputs give 2^48 - 1, so the sum needs a 64-bit type.
TEST(DeviceAddressTextTest, HostNameOrCombinedNumber)
{
    ConnectionEvent named;
    named.hostname = "office";
    EXPECT_EQ(ClientStateReports::deviceAddressText(&named, 1, 5), "office.5");
    ConnectionEvent unnamed;
    EXPECT_EQ(ClientStateReports::deviceAddressText(&unnamed, 1, 5), "4294967301");
    EXPECT_EQ(ClientStateReports::deviceAddressText(nullptr, 0xFFFF, 0xFFFFFFFFu), "281474976710655");
    // A name longer than 255 bytes is cut, never inside a character.
    named.hostname = wxString(wxT('a'), 254) + wxString::FromUTF8("\xc3\xa9\xc3\xa9");
    // 254 letters plus a two-byte character make 256 bytes, one too many. Half a character cannot
    // be kept, so the cut falls back to 254, and the device number is appended after the cut.
    wxString cut = ClientStateReports::deviceAddressText(&named, 1, 5);
    EXPECT_EQ(cut, wxString(wxT('a'), 254) + ".5");
}

} // namespace
