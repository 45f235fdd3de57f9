// The service GUI's configuration over the pipe: the requests as they reach
// a recording peer, the replies as the operations read them, and the same
// operations against the program's own pipe server on a configuration.

#include "tests/pipe/PipeTestSupport.h"
#include "tests/servicegui/ServiceGUITestSupport.h"

#include <functional>

using namespace service_gui_test;

namespace {

// Checks the configuration calls of the service GUI, and two connection queries, from both ends of
// the pipe. A table pairs each call with the exact requests it must send and its result as text,
// and one test runs every row against a recording peer that answers from a fixed script. The other
// tests cover write replies other than OK, a pipe with no service behind it, and a round trip
// through the program's own server, where stored values must be told from defaults.
struct ConfigCase {
    const char* name;
    // Calls that fill an out parameter give the returned flag, a blank and the value left in it,
    // such as "false 9", so one string checks both.
    std::function<std::string(ServiceGUIApplication&)> call; // the result, as text
    // In sending order and compared whole, so a superfluous request fails the row as much as a
    // missing one.
    std::vector<std::string> requests;
    std::string result;
};

std::string flag(bool value)
{
    return value ? "true" : "false";
}

std::string text(const wxString& value)
{
    return value.utf8_string();
}

// Each entry is the start of a request, a tab and the reply. Entries for particular keys stand
// ahead of the bare command that catches the rest, so /Present is TRUE while /Absent falls to
// FALSE. Writes have no entry, and their rows rely on the peer's own answer being OK.
const std::vector<std::string> kScript = {
    "CONFIG_HAS_KEY,/Present\tTRUE",
    "CONFIG_HAS_KEY,/Number\tTRUE",
    "CONFIG_HAS_KEY,/NotNumber\tTRUE",
    "CONFIG_HAS_KEY,\tFALSE",
    "CONFIG_READ_STRING,/Number\t 12 ",
    "CONFIG_READ_STRING,/NotNumber\t12x",
    "CONFIG_READ_STRING,\tstored, with comma",
    "CONFIG_READ_LONG,/L\t-42abc",
    "CONFIG_READ_LONG,/Empty\t",
    "CONFIG_READ_INT,\t17 and more",
    "CONFIG_READ_BOOL,/Lower\ttrue",
    "CONFIG_READ_BOOL,/One\t1",
    "CONFIG_READ_BOOL,/Other\tyes",
    "GET_CONNECTION_IP_AS_STRING,\t127.0.0.1",
    "GET_SSL_PEER_INFO_STRING,\tcert text",
};

const std::vector<ConfigCase> kCases = {
    {"write string keeps commas",
     [](ServiceGUIApplication& a) { return flag(a.configWriteString("/General/SSLClientCert", "a,b, c")); },
     {"CONFIG_WRITE_STRING,/General/SSLClientCert,a,b, c"},
     "true"},
    {"write bool",
     [](ServiceGUIApplication& a) { return flag(a.configWriteBool("/General/AutoFind", true)); },
     {"CONFIG_WRITE_BOOL,/General/AutoFind,1"},
     "true"},
    {"write int without flush",
     [](ServiceGUIApplication& a) { return flag(a.configWriteInt("/General/MainFrameX", -5, false)); },
     {"CONFIG_WRITE_INT,/General/MainFrameX,-5,0"},
     "true"},
    {"read string with default",
     [](ServiceGUIApplication& a) { return text(a.configReadString("/General/Language", "ZH-CN")); },
     {"CONFIG_READ_STRING,/General/Language,ZH-CN"},
     "stored, with comma"},
    {"absent key: out untouched, one request",
     [](ServiceGUIApplication& a) {
         // Preset so that any write to it would show: without a default, an absent key must leave
         // the caller's value alone.
         wxString out = "before";
         bool done = a.configReadString("/Absent", &out);
         return flag(done) + " " + text(out);
     },
     {"CONFIG_HAS_KEY,/Absent"},
     "false before"},
    {"present key: its value",
     [](ServiceGUIApplication& a) {
         // Existence is asked first because a read reply alone cannot tell a stored value from a
         // missing one.
         wxString out;
         bool done = a.configReadString("/Present", &out);
         return flag(done) + " " + text(out);
     },
     {"CONFIG_HAS_KEY,/Present", "CONFIG_READ_STRING,/Present"},
     "true stored, with comma"},
    {"absent key with default: the default, false",
     [](ServiceGUIApplication& a) {
         // The default is filled in on this side, without a read request, and false still tells
         // the caller that nothing was stored.
         wxString out;
         bool done = a.configReadString("/Absent", &out, "def");
         return flag(done) + " " + text(out);
     },
     {"CONFIG_HAS_KEY,/Absent"},
     "false def"},
    {"present key with default",
     [](ServiceGUIApplication& a) {
         // The default travels as the last field, so its comma needs no escaping.
         wxString out;
         bool done = a.configReadString("/Present", &out, "d,ef");
         return flag(done) + " " + text(out);
     },
     {"CONFIG_HAS_KEY,/Present", "CONFIG_READ_STRING,/Present,d,ef"},
     "true stored, with comma"},
    {"stored number",
     [](ServiceGUIApplication& a) {
         // The value is fetched as a string so that the whole text can be judged: " 12 " passes
         // with its blanks and gives 12. The starting 0 differs from both 12 and the default 9.
         long out = 0;
         bool done = a.configReadLong("/Number", &out, 9);
         return flag(done) + " " + std::to_string(out);
     },
     {"CONFIG_HAS_KEY,/Number", "CONFIG_READ_STRING,/Number"},
     "true 12"},
    {"stored text that is no number: the default, false",
     [](ServiceGUIApplication& a) {
         // "12x" is refused here because of its tail, whereas the form returning the number
         // directly takes the leading part, as -42 from "-42abc" below.
         long out = 0;
         bool done = a.configReadLong("/NotNumber", &out, 9);
         return flag(done) + " " + std::to_string(out);
     },
     {"CONFIG_HAS_KEY,/NotNumber", "CONFIG_READ_STRING,/NotNumber"},
     "false 9"},
    {"absent number: the default, false",
     [](ServiceGUIApplication& a) {
         // Gives the same result as unreadable text, but after the key check alone.
         long out = 0;
         bool done = a.configReadLong("/Absent", &out, 9);
         return flag(done) + " " + std::to_string(out);
     },
     {"CONFIG_HAS_KEY,/Absent"},
     "false 9"},
    {"long: the leading number",
     [](ServiceGUIApplication& a) { return std::to_string(a.configReadLong("/L", 7)); },
     {"CONFIG_READ_LONG,/L,7"},
     "-42"},
    {"long: no number gives 0",
     [](ServiceGUIApplication& a) { return std::to_string(a.configReadLong("/Empty", 7)); },
     {"CONFIG_READ_LONG,/Empty,7"},
     "0"},
    {"int",
     [](ServiceGUIApplication& a) { return std::to_string(a.configReadInt("/Transport/PingInterval", 3)); },
     {"CONFIG_READ_INT,/Transport/PingInterval,3"},
     "17"},
    {"bool in small letters",
     [](ServiceGUIApplication& a) { return flag(a.configReadBool("/Lower", false)); },
     {"CONFIG_READ_BOOL,/Lower,0"},
     "true"},
    {"bool 1",
     [](ServiceGUIApplication& a) { return flag(a.configReadBool("/One", false)); },
     {"CONFIG_READ_BOOL,/One,0"},
     "true"},
    {"bool other text",
     [](ServiceGUIApplication& a) { return flag(a.configReadBool("/Other", true)); },
     {"CONFIG_READ_BOOL,/Other,1"},
     "false"},
    {"connection address",
     [](ServiceGUIApplication& a) { return text(a.getConnectionIpAsString(65535)); },
     {"GET_CONNECTION_IP_AS_STRING,65535"},
     "127.0.0.1"},
    {"TLS peer",
     [](ServiceGUIApplication& a) { return text(a.getSslPeerInfoString(3)); },
     {"GET_SSL_PEER_INFO_STRING,3"},
     "cert text"},
};

} // namespace

TEST(ServiceGUIConfig, EachOperationSendsItsRequestsAndReadsTheReply)
{
    RecorderPeer peer(kScript);
    ASSERT_TRUE(peer.ready);
    RecordingServiceGUI gui;
    for (const ConfigCase& c : kCases) {
        // Drops what the previous row sent, as all rows share one peer.
        peer.clearRecord();
        // Has to run before the record is read: the call waits for its reply, and the peer records
        // a request before answering it.
        EXPECT_EQ(c.call(gui), c.result) << c.name;
        EXPECT_EQ(peer.requests(), c.requests) << c.name;
    }
}

// A write is done only when the service says so.
TEST(ServiceGUIConfig, WritesFailOnAnyReplyButOK)
{
    // The last reply differs from OK only by a trailing blank, so the comparison must be exact.
    for (const char* reply : {"ERROR: Unknown IPC request", "FAILED", "", "OK "}) {
        // Ends before the type, so this one entry answers the string, bool and int writes alike.
        RecorderPeer peer({std::string("CONFIG_WRITE\t") + reply});
        ASSERT_TRUE(peer.ready);
        RecordingServiceGUI gui;
        EXPECT_FALSE(gui.configWriteString("/K", "v")) << reply;
        EXPECT_FALSE(gui.configWriteBool("/K", true)) << reply;
        EXPECT_FALSE(gui.configWriteInt("/K", 1, true)) << reply;
    }
}

TEST(ServiceGUIConfig, WithoutServiceEveryOperationGivesItsFailureValue)
{
    testing_support::TempDir dir;
    ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
    // Nothing has been started under this fresh platform root, so no server answers on the pipe.
    initializeStartupState(kIpcPipeName);
    RecordingServiceGUI gui;
    EXPECT_FALSE(gui.configWriteString("/K", "v"));
    EXPECT_FALSE(gui.configWriteBool("/K", true));
    EXPECT_FALSE(gui.configWriteInt("/K", 1, true));
    wxString out = "kept";
    EXPECT_FALSE(gui.configReadString("/K", &out));
    EXPECT_FALSE(gui.configReadString("/K", &out, "def"));
    // Even with no service the out form applies its default, replacing "kept", although the call
    // returned false.
    EXPECT_EQ(out, "def");
    long number = 5;
    EXPECT_FALSE(gui.configReadLong("/K", &number, 9));
    // The forms that return the value directly leave the default to the service, so without one
    // they give "", 0 or false and not the default passed in.
    EXPECT_EQ(gui.configReadString("/K", "def"), "");
    EXPECT_EQ(gui.configReadLong("/K", 9), 0);
    EXPECT_EQ(gui.configReadInt("/K", 9), 0);
    EXPECT_FALSE(gui.configReadBool("/K", true));
    EXPECT_EQ(gui.getConnectionIpAsString(1), "");
    EXPECT_EQ(gui.getSslPeerInfoString(1), "");
}

// Against the program's own pipe server in the service shape: what is
// written is read back, a key never written reads as absent, and values
// with commas arrive whole.
TEST(ServiceGUIConfigService, ReadsTellStoredValuesFromDefaults)
{
    pipe_test::Harness::Options options;
    options.service = true;
    pipe_test::Harness harness(options);
    // The server has to be up before the GUI's first request, or the reads below would give the
    // failure values of the previous test.
    ASSERT_TRUE(harness.isReady()) << harness.statusLine() << harness.log();
    initializeStartupState(kIpcPipeName);
    RecordingServiceGUI gui;

    EXPECT_TRUE(gui.configWriteString("/General/SSLClientCert", "a.pem,host|b.pem "));
    wxString out;
    EXPECT_TRUE(gui.configReadString("/General/SSLClientCert", &out));
    EXPECT_EQ(out, "a.pem,host|b.pem") << "the trailing blank is trimmed with the request";

    out = "kept";
    EXPECT_FALSE(gui.configReadString("/General/NeverWritten", &out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(gui.configReadString("/General/NeverWritten", &out, "def"));
    EXPECT_EQ(out, "def");
    // Here the service answers with the default it was sent, and the comma in it survives the trip
    // both ways.
    EXPECT_EQ(gui.configReadString("/General/NeverWritten", "x,y"), "x,y");

    long number = 0;
    // Never written yet, so number goes from 0 to the default 3 with a false result; after the
    // write below the same call gives true and 7.
    EXPECT_FALSE(gui.configReadLong("/Transport/PingInterval", &number, 3));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(gui.configWriteInt("/Transport/PingInterval", 7, true));
    EXPECT_TRUE(gui.configReadLong("/Transport/PingInterval", &number, 3));
    EXPECT_EQ(number, 7);
    EXPECT_EQ(gui.configReadInt("/Transport/PingInterval", 3), 7);

    // Stores a text under a key that is then read as a number. The key exists but does not parse,
    // so number drops from 7 to the default 4 and the result is false.
    EXPECT_TRUE(gui.configWriteString("/General/AutoUseDelaySec", "soon"));
    EXPECT_FALSE(gui.configReadLong("/General/AutoUseDelaySec", &number, 4));
    EXPECT_EQ(number, 4);

    EXPECT_TRUE(gui.configReadBool("/General/NeverWritten", true));
    EXPECT_TRUE(gui.configWriteBool("/General/AutoFind", false));
    // The default is the opposite of the stored value, so false can only come from what was
    // written.
    EXPECT_FALSE(gui.configReadBool("/General/AutoFind", true));
}
