// The TLS client against the simulated server behind its TLS relay, with
// certificates made at run time: a real Connection logs in over TLS, the
// server's certificate must verify against "/General/SSLCAFile", a client
// certificate is chosen per server and presented, a protected key's
// password is asked through event 83 at most three times and remembered,
// every credential failure has its text, and closing a TLS connection (also
// while the password is being asked) ends its threads promptly.
#include "TlsTestFixture.h"

#include "core/transport/SslCredentials.h"
#include "core/transport/SslPasswordRequest.h"
#include "core/wire/Message.h"
#include "core/transport/TransportOwner.h"
#include "foundation/Language.h"
#include "platform/SocketErrors.h"

#include <mbedtls/pk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace tls_test {

namespace {

using Clock = std::chrono::steady_clock;

// Runs a transport's connect on its own thread while the main thread
// delivers the password questions.
wxString connectPumping(TCPTransport& transport, std::chrono::milliseconds timeout = 20s)
{
    // The connecting thread sets this flag while the pump's predicate reads it, so it is atomic.
    // The result needs no such guard: it is written before the flag and read only after the join.
    std::atomic<bool> done{false};
    wxString result;
    std::thread connecting([&] {
        result = transport.connect();
        done = true;
    });
    ts::pumpUntil([&] { return done.load(); }, timeout);
    // The timeout bounds only the pumping. The join then waits for connect to return however long
    // that takes, because the lambda refers to locals of this frame.
    connecting.join();
    return result;
}

std::string text(const wxString& s)
{
    // UTF-8 bytes in a std::string let the tests use find, rfind and comparison with plain
    // literals.
    return s.utf8_string();
}

// It overrides nothing, so a transport driven without a Connection gets an owner with the base
// class's behaviour.
class Owner : public TransportOwner { };

// A loopback listener that takes connections into its backlog and never
// says a word: a server that does not answer the handshake.
class SilentListener {
public:
    SilentListener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // The zeroed address leaves the port at 0, which makes the kernel pick a free one;
        // getsockname below reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The chain stops at the first call that fails and leaves listenPort at 0, while the
        // destructor still closes a socket that was opened. The kernel completes TCP connects into
        // the backlog by itself, so a client gets as far as the TLS handshake without an accept
        // here.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        listenPort = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (accepted >= 0)
            ::close(accepted);
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptors a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // 0 when the listener could not be set up.
    uint16_t port() const { return listenPort; }

    // Takes the connection waiting in the backlog, within the one limit; -1
    // when none came. It is still never answered.
    int acceptWaiting()
    {
        // A second call skips the wait and returns the descriptor already taken. The blocking
        // accept4 runs only after poll has reported a waiting connection, so it does not hold up
        // the main thread.
        if (accepted < 0 &&
            ts::pumpUntil(
                [this] {
                    // The zero timeout makes this a mere look, so that pending events are
                    // delivered between looks.
                    pollfd waiting{fd, POLLIN, 0};
                    return ::poll(&waiting, 1, 0) == 1;
                },
                ts::kWaitLimit))
            accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted;
    }

private:
    int fd;
    // Kept open until the destructor: closing it earlier would end the handshake with a disconnect
    // instead of silence.
    int accepted = -1;
    uint16_t listenPort = 0;
};

} // namespace

class TlsClientTest : public TlsFixture {
protected:
    // Gives a TLS transport that is not yet connected and has no Connection around it, for tests
    // that call connect themselves and check the text it returns.
    std::unique_ptr<TCPTransport> tlsTransport(uint16_t port, const char* host = "127.0.0.1")
    {
        return std::make_unique<TCPTransport>(-1, application.get(), host, port, true);
    }
};

// --- Logging in over TLS ----------------------------------------------------

TEST_F(TlsClientTest, ConnectionLogsInOverTlsAndReportsThePeerCertificate)
{
    listenTls();
    Connection& connection = connectTls(FirstId);
    ASSERT_TRUE(waitForState(FirstId, 3));
    // The login message has to pass through the relay, so its arrival shows that the encrypted
    // path carries data and not just that the handshake ended.
    EXPECT_TRUE(server.waitForMessage(simserver::kLoginType, ts::kWaitLimit));
    // The fixture sets no client certificate, hence there is no key to unlock.
    EXPECT_EQ(passwords->questions, 0);

    std::string info = text(connection.getSSLPeerInfo());
    EXPECT_NE(info.find("simhub.local"), std::string::npos) << info;
    EXPECT_NE(info.find("Tamsel Test CA"), std::string::npos) << info;
    // The text must stay on one line without tabs, whatever the certificate's names hold.
    EXPECT_EQ(info.find_first_of("\t\r\n"), std::string::npos);
    EXPECT_EQ(connection.getPeerAddressString(), "127.0.0.1");
    // last() cannot be null here, since waitForState has already seen an event for this id.
    EXPECT_FALSE(recorder->last(FirstId)->error);
}

TEST_F(TlsClientTest, PeerInfoIsEmptyForPlainTransportsAndBeforeTheHandshake)
{
    // Neither transport is ever connected, so nothing has to listen on port 1.
    TCPTransport plain(-1, application.get(), "127.0.0.1", 1, false);
    TCPTransport unconnected(-1, application.get(), "127.0.0.1", 1, true);
    EXPECT_TRUE(plain.getSSLPeerInfo().empty());
    EXPECT_TRUE(unconnected.getSSLPeerInfo().empty());
}

TEST_F(TlsClientTest, ClientCertificateIsPresentedWhenTheServerAsksForOne)
{
    // The second argument gives the relay a client CA file, which makes it demand a certificate
    // signed by that CA.
    listenTls(false, true);
    application->configWriteString(cfg::SSLClientCert.path, certificates->clientPem);
    connectTls(FirstId);
    ASSERT_TRUE(waitForState(FirstId, 3));
    auto links = relay->links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_NE(links[0].clientSubject.find("CN=usb-client"), std::string::npos) << links[0].clientSubject;
}

TEST_F(TlsClientTest, ServerThatWantsAClientCertificateRefusesAClientWithout)
{
    // The client certificate setting is left as SetUp has it, unset. With no key there can be no
    // password question, so connect may run on the main thread here without pumping.
    listenTls(false, true);
    auto transport = tlsTransport(relay->port());
    std::string error = text(transport->connect());
    // rfind with position 0 tests for a prefix only. The number after it is the library's error
    // code and is not pinned down.
    EXPECT_EQ(error.rfind("Error -0x", 0), 0u) << error;
    EXPECT_NE(error.find("during SSL handshake when connecting to 127.0.0.1:" + std::to_string(relay->port())),
              std::string::npos)
        << error;
}

TEST_F(TlsClientTest, ServerCertificateFromAnotherCaFailsTheHandshake)
{
    // The relay now presents the certificate of the other CA, while the client still trusts the
    // one SetUp configured.
    listenTls(true);
    auto transport = tlsTransport(relay->port());
    std::string error = text(transport->connect());
    std::string expected = "during SSL handshake when connecting to 127.0.0.1:" + std::to_string(relay->port()) + ", ";
    EXPECT_EQ(error.rfind("Error -0x", 0), 0u) << error;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_NE(error.find("verif"), std::string::npos) << "the library's verification text: " << error;
    EXPECT_TRUE(relay->waitForHandshakeFailure(ts::kWaitLimit));
}

TEST_F(TlsClientTest, ServerOfferingOnlyTls10Or11FailsTheHandshake)
{
    // In mbedTLS these constants stand for TLS 1.0 and TLS 1.1.
    for (int minor : {MBEDTLS_SSL_MINOR_VERSION_1, MBEDTLS_SSL_MINOR_VERSION_2}) {
        SCOPED_TRACE(minor);
        simserver::TlsIdentity identity;
        // The certificate is the one that verifies in the other tests, which leaves the protocol
        // version as the sole reason for a failure.
        identity.certificateFile = certificates->serverCertificate;
        identity.keyFile = certificates->serverKey;
        identity.maxMinorVersion = minor;
        // A relay of its own for each round, since the version limit belongs to the identity it is
        // given; the fixture's relay stays unused.
        simserver::SimRelay outdated(server.port());
        ASSERT_TRUE(outdated.useTls(identity)) << outdated.tlsError();
        ASSERT_TRUE(outdated.listen());
        auto transport = tlsTransport(outdated.port());
        std::string error = text(transport->connect());
        EXPECT_NE(error.find("during SSL handshake when connecting to 127.0.0.1:" + std::to_string(outdated.port())),
                  std::string::npos)
            << error;
        EXPECT_TRUE(outdated.waitForHandshakeFailure(ts::kWaitLimit));
        // The relay may have recorded no link at all, or one whose handshake never finished; both
        // count as refused.
        EXPECT_TRUE(outdated.links().empty() || !outdated.links()[0].handshakeDone);
    }
}

TEST_F(TlsClientTest, ServerThatNeverAnswersTheHandshakeFailsAfterTheReadTimeOut)
{
    SilentListener listener;
    const uint16_t port = listener.port();
    ASSERT_NE(port, 0);

    auto transport = tlsTransport(port);
    auto started = Clock::now();
    std::string error = text(transport->connect());
    auto took = Clock::now() - started;
    EXPECT_NE(error.find("during SSL handshake when connecting to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << error;
    // The handshake's read time-out is 5 seconds. The lower bound leaves half a second of slack
    // for timers, and the upper one still catches a connect that waits twice, which would take 10
    // seconds.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 9s);
}

TEST_F(TlsClientTest, ClosingDuringASilentServersHandshakeEndsTheConnectPromptly)
{
    SilentListener listener;
    ASSERT_NE(listener.port(), 0);

    // Taken before the connection exists, so that the search below considers only threads started
    // since.
    const std::set<pid_t> before = ts::threadIds();
    // Built by hand because connectTls would aim at the relay's port instead of the silent
    // listener's.
    auto* transport = new TCPTransport(-1, application.get(), "127.0.0.1", listener.port(), true);
    connections.push_back(
        std::make_unique<Connection>(transport, application.get(), "silent", FirstId, &application->clientDriver));
    ASSERT_TRUE(waitForState(FirstId, Connection::StateConnecting));
    // The hello has come and the connecting thread waits for the answer.
    const int accepted = listener.acceptWaiting();
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(bytesArrive(accepted));
    // Closing is timed only once a new thread is really blocked in a poll system call. Without
    // this wait the close could come before the thread starts waiting, and the test would not
    // cover the interruption.
    ASSERT_TRUE(ts::waitUntil([&] {
        return ts::newThreadBlocked(before, [](const ts::BlockedCall& call) {
                   return call.number == SYS_poll || call.number == SYS_ppoll;
               }) != 0;
    }));
    auto started = Clock::now();
    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), FirstId);
    EXPECT_TRUE(waitForState(FirstId, Connection::StateClosed, ts::kWaitLimit));
    // A connect that went on would end only at the handshake's 5-second read
    // time-out; a prompt one within a read step of 250 ms.
    EXPECT_LT(Clock::now() - started, 3s);
}

// --- Credentials --------------------------------------------------------------

struct SelectionCase {
    // Entries separated by commas, each either a bare path or "host:port|path".
    const char* setting;
    const char* host;
    int port;
    // Empty when no entry applies, and also when the entry chosen is itself empty.
    const char* expected;
};

TEST(TlsClientCertificateSelection, EntryForThisServerWinsElseTheFirstBarePath)
{
    const SelectionCase cases[] = {
        {"a.crt,10.0.0.5:17626|b.crt", "10.0.0.5", 17626, "b.crt"},
        {"a.crt,10.0.0.5:17626|b.crt", "10.0.0.6", 17626, "a.crt"},
        {"a.crt,10.0.0.5:17626|b.crt", "10.0.0.5", 17625, "a.crt"},
        {"10.0.0.5:17626|b.crt,a.crt", "10.0.0.5", 17626, "b.crt"},
        {"10.0.0.5:17626|b.crt", "10.0.0.6", 17626, ""},
        // Inside an entry the prefix does not count.
        {"x10.0.0.5:17626|b.crt,a.crt", "10.0.0.5", 17626, "a.crt"},
        // A host name matches only entries with that name.
        {"10.0.0.5:17626|b.crt,a.crt", "hub.local", 17626, "a.crt"},
        {"hub.local:17626|h.crt,a.crt", "hub.local", 17626, "h.crt"},
        {"first.crt,second.crt", "10.0.0.5", 17626, "first.crt"},
        // An empty entry counts as the first bare path.
        {",a.crt", "10.0.0.5", 17626, ""},
        {"10.0.0.6:1|c.crt,,a.crt", "10.0.0.5", 17626, ""},
        // Spaces belong to the texts.
        {" a.crt,10.0.0.5:17626| b.crt", "10.0.0.5", 17626, " b.crt"},
        {"a.crt,10.0.0.5:17626|b.crt,c.crt", "10.0.0.5", 17626, "b.crt"},
        {"", "10.0.0.5", 17626, ""},
    };
    for (const SelectionCase& c : cases) {
        EXPECT_EQ(text(SslCredentials::selectClientCertificate(c.setting, c.host, c.port)), c.expected)
            << "setting '" << c.setting << "' for " << c.host << ":" << c.port;
    }
}

TEST_F(TlsClientTest, TransportSelectsByItsOwnHostAndPort)
{
    TCPTransport transport(-1, application.get(), "10.0.0.5", 17626, true);
    // The capture has to exist before the call whose log line it is to hold.
    ts::LogCapture log;
    EXPECT_EQ(text(transport.selectAppropriateSSLClientCert("a.crt,10.0.0.5:17626|b.crt")), "b.crt");
    EXPECT_TRUE(log.contains("Using ClientSSLCert at b.crt"));
}

struct CredentialCase {
    const char* name;
    std::string clientCert; // "" none; "@client" the test client PEM; "@ca" a file without a key
    std::string caFile;     // "@ca" the test CA
    std::string expected;   // the whole text, or its start when `prefixOnly`
    // Set where the text carries a library error code, which the table leaves open.
    bool prefixOnly;
    std::string alsoContains;
};

TEST_F(TlsClientTest, CredentialFailuresEndTheConnectWithTheirTexts)
{
    const std::string caText = "You must specify the SSLCAFile in the settings when connecting to 127.0.0.1:1. In "
                               "the client right click USB Hubs->Advanced Settings->Certificate Authority File";
    // Each expected text is a credential failure, so connect has to report it before it would fail
    // on reaching port 1. The second row also fixes the order: a missing CA setting is reported
    // even when a client certificate is configured.
    const CredentialCase cases[] = {
        {"no CA file", "", "", caText, false, ""},
        {"no CA file, whatever the client certificate", "@client", "", caText, false, ""},
        {"CA file missing", "", "/nonexistent/ca.crt", "Error -0x", true,
         "loading CA certificate when connecting to 127.0.0.1:1, "},
        {"no entry for this server", "10.0.0.5:17626|b.crt", "@ca", "Invalid SSLClientCert path 10.0.0.5:17626|b.crt",
         false, ""},
        {"empty entry chosen", ",a.crt", "@ca", "Invalid SSLClientCert path ,a.crt", false, ""},
        {"client certificate missing", "/nonexistent/client.pem", "@ca", "Error -0x", true,
         "loading client certificate when connecting to 127.0.0.1:1, "},
        {"client file without a key", "@ca", "@ca", "Error -0x", true, "loading client certificate privatekey ("},
    };
    for (const CredentialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The certificate paths are known only at run time, so the table holds markers that are
        // replaced here; other texts pass through unchanged.
        auto resolve = [&](const std::string& v) {
            if (v == "@client")
                return certificates->clientPem;
            if (v == "@ca")
                return certificates->caFile;
            return v;
        };
        // Both settings are written in each round, empty ones too, so nothing carries over from
        // the case before.
        application->configWriteString(cfg::SSLClientCert.path, resolve(c.clientCert));
        application->configWriteString(cfg::SSLCAFile.path, resolve(c.caFile));
        auto transport = tlsTransport(1);
        std::string error = text(transport->connect());
        if (c.prefixOnly) {
            EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.expected);
        }
        if (!c.alsoContains.empty()) {
            EXPECT_NE(error.find(c.alsoContains), std::string::npos) << error;
        }
    }
    EXPECT_EQ(passwords->questions, 0);
}

TEST_F(TlsClientTest, NoClientCertificateSettingConnectsWithoutOne)
{
    listenTls();
    application->configWriteString(cfg::SSLClientCert.path, "");
    auto transport = tlsTransport(relay->port());
    // connect returns an empty text on success. An empty setting thus means no client certificate,
    // whereas a filled one that yields no path for this server is an error, as the table above
    // shows.
    EXPECT_EQ(text(transport->connect()), "");
    ASSERT_TRUE(relay->waitForLinks(1, ts::kWaitLimit));
    EXPECT_TRUE(relay->links()[0].clientSubject.empty());
}

// --- The key password -----------------------------------------------------------

TEST_F(TlsClientTest, ProtectedKeyIsAskedOnceAndTheSecondConnectionDoesNotAsk)
{
    listenTls(false, true);
    application->configWriteString(cfg::SSLClientCert.path, certificates->clientProtectedPem);
    // Just one answer is scripted. A further question would find the queue empty and be cancelled,
    // so the second connection could not log in by asking again.
    passwords->answers = {certificates->protectedPassword};
    ts::LogCapture log;

    connectTls(FirstId);
    ASSERT_TRUE(waitForState(FirstId, 3));
    EXPECT_EQ(passwords->questions, 1);
    ASSERT_EQ(passwords->prompts.size(), 1u);
    EXPECT_EQ(passwords->prompts[0], translate("GET_SSL_PASSWORD"));

    // The first connection is still open. What the two share is the password cache, which SetUp
    // emptied before the test.
    connectTls(FirstId + 1);
    ASSERT_TRUE(waitForState(FirstId + 1, 3));
    EXPECT_EQ(passwords->questions, 1);
    EXPECT_EQ(log.count("Password is required for Client Certificate " + certificates->clientProtectedPem), 1u);
    // The password itself must not turn up in any captured log line.
    for (const auto& record : log.records())
        EXPECT_EQ(record.text.find(certificates->protectedPassword), std::string::npos) << record.text;
}

struct PasswordCase {
    const char* name;
    // An empty optional stands for a cancelled question, and "@malformed" for a wrong password
    // found by malformingPassword.
    std::vector<std::optional<std::string>> answers; // "@right" is the key's password
    int questions;
    bool connects;
    // Stays empty for the cases that connect, matching the empty text of a successful connect.
    std::string failure; // the text after the path is filled in
    const char* logged;  // a line that must appear, with the path after it
};

// A wrong password that decrypts the key to bytes that pass the padding
// check (about one in 256 do) and then fail as a malformed key.
std::string malformingPassword(const std::string& path)
{
    // The candidates m0, m1, m2 and so on are the same in each run. At about one hit in 256, a few
    // hundred tries normally suffice, and the limit merely keeps the loop finite.
    for (int i = 0; i < 100000; ++i) {
        const std::string password = "m" + std::to_string(i);
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        const int result = mbedtls_pk_parse_keyfile(&key, path.c_str(), password.c_str());
        mbedtls_pk_free(&key);
        // Zero would mean the key was parsed, and a mismatch is the ordinary wrong password. Any
        // other code is the rarer outcome wanted here.
        if (result != 0 && result != MBEDTLS_ERR_PK_PASSWORD_MISMATCH)
            return password;
    }
    // The empty string tells the caller that no candidate fitted; the test asserts against it.
    return std::string();
}

TEST_F(TlsClientTest, PasswordQuestionsFollowTheKeysAnswers)
{
    listenTls(false, true);
    const std::string path = certificates->clientProtectedPem;
    application->configWriteString(cfg::SSLClientCert.path, path);
    // One character more than the capacity, the shortest password that is too long.
    const std::string tooLong(SslCredentials::PasswordCapacity + 1, 'x');
    // No case goes past three questions. The final text tells the causes apart: three
    // cancellations report that no password was provided, three wrong ones that it was incorrect.
    // A password that is too long is logged like a missing one, not as invalid, and the next
    // question follows.
    const PasswordCase cases[] = {
        {"right at once", {"@right"}, 1, true, "", "Password is required for Client Certificate "},
        {"wrong, then right", {"wrong", "@right"}, 2, true, "", "Invalid password for Client Certificate "},
        {"too long counts as none", {tooLong, "@right"}, 2, true, "", "Password is required for Client Certificate "},
        {"cancelled three times",
         {std::nullopt, std::nullopt, std::nullopt},
         3,
         false,
         "Error, password required for certificate " + path + ", but none provided",
         "Password is required for Client Certificate "},
        {"wrong three times",
         {"a", "b", "c"},
         3,
         false,
         "Error: Password incorrect for client certificate " + path,
         "Invalid password for Client Certificate "},
        {"wrong, decrypting to a malformed key, then right",
         {"@malformed", "@right"},
         2,
         true,
         "",
         "Invalid password for Client Certificate "},
        {"wrong three times, decrypting to a malformed key",
         {"@malformed", "@malformed", "@malformed"},
         3,
         false,
         "Error: Password incorrect for client certificate " + path,
         "Invalid password for Client Certificate "},
    };
    // Searched once before the loop, since it may take hundreds of key parses.
    const std::string malformed = malformingPassword(path);
    ASSERT_FALSE(malformed.empty());
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache outlives a transport. Without this, the password learnt in "right at once"
        // would serve the later cases, and they would ask nothing.
        SslPasswordCache::clearForTests();
        passwords->questions = 0;
        passwords->answers.clear();
        // The empty optional is tested first, because dereferencing it would be undefined; it is
        // passed on as a cancellation. The markers are replaced, and texts such as "wrong" go
        // through as they are.
        for (const auto& a : c.answers)
            passwords->answers.push_back(!a ? a
                                             : *a == "@right"
                                             ? std::optional<std::string>(certificates->protectedPassword)
                                             : *a == "@malformed" ? std::optional<std::string>(malformed)
                                                                  : a);
        ts::LogCapture log;
        auto transport = tlsTransport(relay->port());
        std::string error = text(connectPumping(*transport));
        EXPECT_EQ(passwords->questions, c.questions);
        EXPECT_EQ(error, c.failure);
        EXPECT_TRUE(log.contains(std::string(c.logged) + path));
        std::string cached;
        // The cache must hold an entry exactly when the connect succeeded, so a wrong password is
        // never remembered.
        EXPECT_EQ(SslPasswordCache::find(wxString::FromUTF8(path.c_str()), cached), c.connects);
        if (c.connects) {
            EXPECT_EQ(cached, certificates->protectedPassword);
        }
    }
}

TEST_F(TlsClientTest, TheServiceHasNoOneToAskAndFailsTheKeyAtOnce)
{
    // Set before the transport connects, so that the key is met in service mode.
    application->isService = true;
    const std::string path = certificates->clientProtectedPem;
    application->configWriteString(cfg::SSLClientCert.path, path);
    ts::LogCapture log;
    auto transport = tlsTransport(1);
    auto started = Clock::now();
    // Events are pumped although no question is expected: one posted by mistake would be delivered
    // and counted, and the last check would fail.
    std::string error = text(connectPumping(*transport, 5s));
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(error, "Error, password required for certificate " + path + ", but none provided");
    EXPECT_TRUE(log.contains("the service has no user to ask for it"));
    EXPECT_EQ(passwords->questions, 0);
}

TEST_F(TlsClientTest, ClosingWhileThePasswordIsAskedEndsTheConnectAndALateAnswerIsHarmless)
{
    const std::string path = certificates->clientProtectedPem;
    application->configWriteString(cfg::SSLClientCert.path, path);
    // The responder keeps the question without answering, so the connecting thread stays waiting
    // for as long as the test needs.
    passwords->hold = true;
    ts::LogCapture log;
    // The relay is not listening in this test: the key's password is asked for before the server
    // is needed.
    Connection& connection = connectTls(FirstId);
    ASSERT_TRUE(ts::pumpUntil([&] { return passwords->questions == 1; }, ts::kWaitLimit));

    auto started = Clock::now();
    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), FirstId);
    ASSERT_TRUE(waitForState(FirstId, Connection::StateClosed, ts::kWaitLimit));
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(connection.getState(), Connection::StateClosed);
    EXPECT_TRUE(log.contains("The question for the client certificate key password to 127.0.0.1:"));
    // The close ends the wait for good and is not taken as a cancelled try that leads to another
    // question.
    EXPECT_EQ(passwords->questions, 1);

    // The dialog is answered after all: the answer lands in the parked
    // rendezvous, which is released at the next look.
    EXPECT_EQ(SslPasswordRequest::parkedCount(), 1u);
    // The responder's kept payload still leads to the rendezvous although the connection that
    // asked is closed.
    PasswordRendezvous::answer(passwords->held[0], "too late");
    EXPECT_EQ(SslPasswordRequest::parkedCount(), 0u);
}

TEST_F(TlsClientTest, DestroyingAConnectionWhileThePasswordIsAskedDoesNotHang)
{
    application->configWriteString(cfg::SSLClientCert.path, certificates->clientProtectedPem);
    passwords->hold = true;
    connectTls(FirstId);
    ASSERT_TRUE(ts::pumpUntil([&] { return passwords->questions == 1; }, ts::kWaitLimit));
    auto started = Clock::now();
    // Unlike TearDown, this destroys the connection without a close event first, so the destructor
    // itself has to end the waiting thread.
    connections.clear();
    EXPECT_LT(Clock::now() - started, 2s);
    // A cancellation releases the parked rendezvous just as an answer does.
    PasswordRendezvous::cancel(passwords->held[0]);
    EXPECT_EQ(SslPasswordRequest::parkedCount(), 0u);
}

// --- Reading, writing, closing ------------------------------------------------

TEST_F(TlsClientTest, ClosingAnIdleTlsConnectionEndsItsThreadsPromptly)
{
    listenTls();
    Connection& connection = connectTls(FirstId);
    ASSERT_TRUE(waitForState(FirstId, 3));
    // Started after the login, so it holds only what closing logs.
    ts::LogCapture log;
    auto started = Clock::now();
    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), FirstId);
    ASSERT_TRUE(waitForState(FirstId, Connection::StateClosed, ts::kWaitLimit));
    EXPECT_LT(Clock::now() - started, 1500ms);
    EXPECT_EQ(connection.getState(), Connection::StateClosed);
    // A local close is not the server's.
    EXPECT_FALSE(log.contains("remotely disconnected"));
    // The relay's side has to end too, which shows that the socket was really closed and not just
    // the state changed.
    EXPECT_TRUE(relay->waitForAllEnded(ts::kWaitLimit));
}

struct PeerEndCase {
    const char* name;
    // True stops the relay under the connection; false lets the server behind it close in an
    // orderly way.
    bool abrupt;
    const char* line;
};

TEST_F(TlsClientTest, ThePeersEndOfATlsConnectionIsReportedByItsKind)
{
    const PeerEndCase cases[] = {
        {"close notification", false, "remotely disconnected gracefully (rx)"},
        {"reset", true, "remotely disconnected abruptly (rx)"},
    };
    // The recorder keeps the events of earlier rounds. With a repeated id, waitForState would be
    // satisfied at once by the first round's event, so each case takes the next id: 21, then 22.
    uint16_t id = FirstId;
    for (const PeerEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset case stops its relay, and listenTls sets up a relay from the start, so each
        // round begins with a fresh one.
        relay = std::make_unique<simserver::SimRelay>(server.port());
        listenTls();
        ts::LogCapture log;
        connectTls(id);
        ASSERT_TRUE(waitForState(id, 3));
        if (c.abrupt)
            relay->stop();
        else
            server.closeGracefully();
        EXPECT_TRUE(ts::pumpUntil([&] { return log.contains(c.line); }, ts::kWaitLimit));
        // Does nothing if the peer's end has already closed the connection. Otherwise it closes it
        // before the next round replaces the relay.
        closeConnection(*connections.back());
        ++id;
    }
}

TEST_F(TlsClientTest, ReadsAndWritesRunAtOnceOverOneTlsContext)
{
    // The server returns each message, so the reader can check the answers by their index alone
    // while the main thread is still sending.
    server.setEcho(true);
    listenTls();
    auto transport = tlsTransport(relay->port());
    Owner owner;
    transport->setOwner(&owner);
    ASSERT_EQ(text(transport->connect()), "");

    constexpr int Count = 300;
    // Sender and reader both compute the size from the index and need no shared list. Sizes run
    // from 0 to 69999, for example 0 for i = 0, 7919 for i = 1 and 1271 for i = 9 (71271 % 70000).
    // The larger ones exceed the 16 KB a TLS record can hold and therefore span several.
    auto sizeOf = [](int i) { return static_cast<uint32_t>((i * 7919) % 70000); };
    std::atomic<int> mismatches{0};
    std::atomic<int> read{0};
    std::thread reader([&] {
        for (int i = 0; i < Count; ++i) {
            // Null means the connection gave no further message. The reader then stops early, and
            // the count checked after the join falls short.
            uint8_t* m = transport->readMsg();
            if (!m)
                return;
            uint32_t length = msg::payloadLength(m);
            bool same = length == sizeOf(i);
            // A wrong length skips the byte comparison, and the first differing byte ends it. The
            // cast keeps the low eight bits: i = 2 and k = 10 give 312, stored as 56.
            for (uint32_t k = 0; same && k < length; ++k)
                same = m[msg::HeaderSize + k] == static_cast<uint8_t>(i + k * 31);
            mismatches += same ? 0 : 1;
            // The message comes from readMsg as a C allocation that the caller has to free.
            std::free(m);
            ++read;
        }
    });
    // One frame buffer serves all the sends: it starts out null with size 0, goes into each
    // sendMsg and is freed once after the loop.
    uint8_t* frame = nullptr;
    uint32_t frameSize = 0;
    for (int i = 0; i < Count; ++i) {
        uint32_t length = sizeOf(i);
        // calloc zeroes the header fields that are not set below. The loop does not free the
        // message after handing it to sendMsg.
        auto* m = static_cast<uint8_t*>(std::calloc(msg::HeaderSize + length, 1));
        m[0] = 20;
        msg::setPayloadLength(m, length);
        // Half compressible, half not.
        for (uint32_t k = 0; k < length; ++k)
            m[msg::HeaderSize + k] = static_cast<uint8_t>(i + k * 31);
        ASSERT_TRUE(transport->sendMsg(m, frame, frameSize));
    }
    std::free(frame);
    // The last echoes may still be on their way when sending ends, so the counts are read only
    // after the reader has finished.
    reader.join();
    EXPECT_EQ(read.load(), Count);
    EXPECT_EQ(mismatches.load(), 0);
    // Done only once the reader has returned; an earlier shutdown would cut off echoes it still
    // expects.
    transport->shutdown();
    transport->close();
}

} // namespace tls_test
