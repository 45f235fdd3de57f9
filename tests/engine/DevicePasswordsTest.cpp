// Device passwords against the simulated hub: a saved password is stored
// only once a bind with it succeeded, in protected form (the configuration
// file read back never holds it), and a changed one is the one sent the
// next time the server asks; a clear password found in the file is sent and
// rewritten protected at once; one sealed with another account's key counts
// as none; forgetting one or all; a refusal that waits for a password makes
// the next free announcement use the device again. And the TLS client key's
// password: asked in the tray, answered at once with none in the service.

#include "tests/engine/HubSessionSupport.h"

#include "engine/DevicePasswordList.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/GetPasswordPayload.h"
#include "payloads/PasswordRendezvous.h"
#include "platform/DataProtection.h"
#include "tests/support/engine/TestEngine.h"

#include <mbedtls/md5.h>

#include <thread>

namespace {

using namespace hub_session;

// Drives password handling end to end: tests post password and use events to the application
// object, the engine talks to the simulated hub, and results are read from recorded events, the
// hub's request log and the configuration. Posted events take effect only once the test pumps the
// event loop, so each check follows a wait or a pump. A saved password first sits in
// pendingPresavedPasswords and moves to the configuration when a bind succeeds. The last test
// needs no hub: a second thread asks for the key password and blocks until the main thread's
// handler answers.
const std::string kPasswordSerial = "SIM-PW";

// Gives 32 lower-case hex digits, two for each of the 16 digest bytes, which is the form
// lastDigest cuts out of the hub's log.
std::string md5Hex(const std::string& text)
{
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string out;
    // Two hex digits and the terminating null that snprintf writes.
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

class DevicePasswordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session.useHold.holding = false;
        ASSERT_TRUE(session.start({{kPasswordSerial, "PasswordHub", 2}}));
    }

    KeyRecordingEngine& engine() { return session.engine; }
    uint16_t id() { return session.connection(); }

    // Saving, forgetting and sending a password share one payload, so the event id alone selects
    // the action. This only posts; nothing has happened when it returns.
    template <int Id>
    void postPassword(uint32_t address, uint16_t connectionId, const std::string& text)
    {
        AddressConnIdStringPayload p;
        p.address = address;
        p.connectionId = connectionId;
        p.string = wxString::FromUTF8(text);
        postEvent<Id>(appObject(), p);
    }
    void save(uint32_t address, const std::string& password)
    {
        postPassword<EVT_ID_PRESAVED_PASSWORD>(address, id(), password);
    }

    // A fatal assertion leaves only this helper, not the test that called it, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE. In these tests status 1 lets the bind succeed with result 0, and
    // -7 on device 7 comes back as result 6.
    void setBindStatus(uint32_t address, int status)
    {
        ASSERT_TRUE(session.hub().command("bind-status " + std::to_string(address) + " " + std::to_string(status)));
    }

    // Uses the device and waits for the server's answer.
    const BindAckEvent* use(uint32_t address)
    {
        // Old answers go first, otherwise the wait would end at once on the result of an earlier
        // bind of the same address.
        session.seen.forgetBinds();
        session.post<EVT_ID_USE_DEVICE>(address);
        // The outcome of the wait is not checked here: after a timeout the function returns null,
        // which callers must test for.
        ts::pumpUntil([&] { return session.seen.bindResult(id(), address) != nullptr; }, ts::kWaitLimit);
        return session.seen.bindResult(id(), address);
    }

    // Brings a device back to free so that it can be used again: it is announced as held by this
    // client, released, and then announced with state 1.
    void release(uint32_t address)
    {
        ASSERT_TRUE(session.announce(address, 3, "mine"));
        // Acknowledgements of earlier releases stay counted, so the wait is for one more than
        // there are now.
        const size_t before = session.events.count(EVT_ID_UNBIND_ACK);
        session.post<EVT_ID_STOP_USING_DEVICE>(address);
        ASSERT_TRUE(session.events.waitFor(EVT_ID_UNBIND_ACK, before + 1));
        ASSERT_TRUE(session.announce(address, 1));
    }

    // Returns an empty string while no password was sent. That never equals an MD5 digest, so it
    // can be polled inside a wait.
    std::string lastDigest()
    {
        std::vector<std::string> sent = session.hub().requests("password");
        if (sent.empty())
            return std::string();
        const std::string& line = sent.back();
        size_t at = line.find("digest=");
        // Skips the 7 characters of "digest=" and takes the 32 hex digits after it.
        return line.substr(at + 7, 32);
    }

    // The default tells a key that was never written, "(absent)", from the empty value that
    // forgetting all passwords leaves.
    wxString stored() { return engine().configReadString(cfg::PresavedPasswords.path, "(absent)"); }

    HubSession session;
};

TEST_F(DevicePasswordsTest, StoredAfterASuccessfulBindProtectedAndAChangedOneIsSentNext)
{
    ASSERT_NO_FATAL_FAILURE(setBindStatus(7, -7));
    const BindAckEvent* refused = use(7);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->resultCode, 6);
    ASSERT_TRUE(session.events.waitFor(EVT_ID_REQUEST_DEVICE_PASSWORD, 1));

    // The person saves a password, and the server refuses it: nothing stored.
    save(7, "first");
    postPassword<EVT_ID_SEND_DEVICE_PASSWORD>(7, id(), "first");
    // The second question to the person is the sign that the server refused "first", so the checks
    // below run after the refusal.
    ASSERT_TRUE(session.events.waitFor(EVT_ID_REQUEST_DEVICE_PASSWORD, 2));
    EXPECT_EQ(lastDigest(), md5Hex("first"));
    EXPECT_EQ(stored(), "(absent)");
    // A refusal keeps the password pending, so that a later successful bind can still store it.
    ASSERT_EQ(engine().passwords.pendingPresavedPasswords.size(), 1u);

    // Accepted: stored now, protected.
    ASSERT_NO_FATAL_FAILURE(setBindStatus(7, 1));
    // This bind is started by sending the password and not through use(), so the old answers have
    // to be dropped by hand.
    session.seen.forgetBinds();
    postPassword<EVT_ID_SEND_DEVICE_PASSWORD>(7, id(), "first");
    ASSERT_TRUE(ts::pumpUntil([&] { return session.seen.bindResult(id(), 7) != nullptr; }, ts::kWaitLimit));
    ASSERT_EQ(session.seen.bindResult(id(), 7)->resultCode, 0);
    // The bind answer can be seen before the password is stored, so this waits for the store. A
    // timeout shows up in the expectations below.
    ts::pumpUntil([&] { return engine().findPresavedPassword(7, id()) == "first"; }, ts::kWaitLimit);
    EXPECT_TRUE(engine().passwords.pendingPresavedPasswords.empty());
    EXPECT_TRUE(stored().StartsWith(wxString("SIM-PW.7,") + DevicePasswordList::ProtectedMark)) << stored();
    EXPECT_EQ(engine().configText().find("first"), std::string::npos) << engine().configText();
    EXPECT_EQ(engine().findPresavedPassword(7, id()), "first");

    // A changed password replaces the old pair.
    ASSERT_NO_FATAL_FAILURE(release(7));
    save(7, "second");
    // The status is still 1, so this bind succeeds without a password being asked for, and the
    // success alone commits "second".
    const BindAckEvent* bound = use(7);
    ASSERT_NE(bound, nullptr);
    ASSERT_EQ(bound->resultCode, 0);
    ts::pumpUntil([&] { return engine().findPresavedPassword(7, id()) == "second"; }, ts::kWaitLimit);
    EXPECT_EQ(engine().findPresavedPassword(7, id()), "second");
    // A pair is written as device,password and holds one comma. Had the old pair stayed beside the
    // new one, there would be three.
    EXPECT_EQ(stored().Freq(','), 1u) << "one pair: " << stored();
    const std::string file = engine().configText();
    EXPECT_EQ(file.find("first"), std::string::npos);
    EXPECT_EQ(file.find("second"), std::string::npos);

    // The next refusal is answered with the new password, for the person.
    ASSERT_NO_FATAL_FAILURE(release(7));
    ASSERT_NO_FATAL_FAILURE(setBindStatus(7, -7));
    const size_t asked = session.events.count(EVT_ID_REQUEST_DEVICE_PASSWORD);
    ASSERT_NE(use(7), nullptr);
    ASSERT_TRUE(ts::pumpUntil([&] { return lastDigest() == md5Hex("second"); }, ts::kWaitLimit)) << lastDigest();
    // The server refuses it: sent once, then the person is asked.
    ASSERT_TRUE(session.events.waitFor(EVT_ID_REQUEST_DEVICE_PASSWORD, asked + 1));
    // Lets outstanding work finish before counting, so that a wrongly repeated password would be
    // in the hub's log by then.
    ASSERT_TRUE(ts::pumpPosted());
    ASSERT_TRUE(session.sentToHub());
    // Two sends of "first" and one of "second".
    EXPECT_EQ(session.hub().requests("password").size(), 3u);
    // A new use request may try the stored password again.
    ASSERT_NE(use(7), nullptr);
    EXPECT_TRUE(ts::pumpUntil([&] { return session.hub().requests("password").size() == 4; }, ts::kWaitLimit));
}

TEST_F(DevicePasswordsTest, ClearPasswordInTheFileIsSentAndRewrittenProtectedAtOnce)
{
    // The clear password itself contains a comma, so "pa,ss" must be read as one password and not
    // as the start of another pair.
    engine().configWriteString(cfg::PresavedPasswords.path, "OTHER.8,x,SIM-PW.8,pa,ss");
    ASSERT_NO_FATAL_FAILURE(setBindStatus(8, -7));
    ASSERT_NE(use(8), nullptr);
    ASSERT_TRUE(ts::pumpUntil([&] { return lastDigest() == md5Hex("pa,ss"); }, ts::kWaitLimit)) << lastDigest();
    // Read without a further wait: the rewrite must be done by the time the password has reached
    // the hub.
    const std::string file = engine().configText();
    EXPECT_EQ(file.find("pa,ss"), std::string::npos) << file;
    // The null escape character switches off wxSplit's backslash escaping, so the text is cut at
    // every comma. Two pairs give four parts.
    wxArrayString parts = wxSplit(stored(), ',', '\0');
    ASSERT_EQ(parts.size(), 4u) << stored();
    EXPECT_EQ(parts[0], "OTHER.8");
    EXPECT_EQ(parts[2], "SIM-PW.8");
    // The other hub's entry is protected in the same rewrite, although its device was not used.
    EXPECT_TRUE(parts[1].StartsWith(DevicePasswordList::ProtectedMark));
    EXPECT_TRUE(parts[3].StartsWith(DevicePasswordList::ProtectedMark));
    EXPECT_EQ(engine().findPresavedPassword(8, id()), "pa,ss");
}

TEST_F(DevicePasswordsTest, PasswordSealedWithAnotherAccountsKeyCountsAsNone)
{
    // A key file of its own stands for the other account, so what is sealed here cannot be opened
    // with the engine's key.
    platform::DataProtection otherAccount(engine().folder().file("other-account.key"));
    DevicePasswordList theirs("SIM-PW.8,theirs", otherAccount);
    wxString value;
    ASSERT_TRUE(theirs.format(&value));
    engine().configWriteString(cfg::PresavedPasswords.path, value);
    EXPECT_EQ(engine().findPresavedPassword(8, id()), "");
    ASSERT_NO_FATAL_FAILURE(setBindStatus(8, -7));
    ASSERT_NE(use(8), nullptr);
    ASSERT_TRUE(session.events.waitFor(EVT_ID_REQUEST_DEVICE_PASSWORD, 1)) << "the person is asked instead";
    // The next check expects that nothing was sent, which means something only after all posted
    // work has run.
    ASSERT_TRUE(ts::pumpPosted());
    ASSERT_TRUE(session.sentToHub());
    EXPECT_TRUE(session.hub().requests("password").empty());
    // An entry that cannot be opened is not dropped or overwritten, so the account that sealed it
    // can still read it.
    EXPECT_EQ(stored(), value) << "left as it was";
}

TEST_F(DevicePasswordsTest, ForgettingOneOrAll)
{
    platform::DataProtection account = platform::DataProtection::forCurrentUser();
    DevicePasswordList list("", account);
    ASSERT_TRUE(list.set("sim-pw.7", "seven")); // other letter case: the same device
    ASSERT_TRUE(list.set("SIM-PW.8", "eight"));
    // Ends in the same text as SIM-PW.7, so a search by substring would wrongly remove it too.
    ASSERT_TRUE(list.set("XSIM-PW.7", "other hub"));
    wxString value;
    ASSERT_TRUE(list.format(&value));
    engine().configWriteString(cfg::PresavedPasswords.path, value);
    save(7, "pending");
    ASSERT_TRUE(ts::pumpPosted());
    ASSERT_EQ(engine().passwords.pendingPresavedPasswords.size(), 1u);

    // An empty password means forget: both the pending and the stored password of device 7 go, and
    // the other entries stay.
    postPassword<EVT_ID_PRESAVED_PASSWORD>(7, id(), "");
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_TRUE(engine().passwords.pendingPresavedPasswords.empty());
    EXPECT_EQ(engine().findPresavedPassword(7, id()), "");
    EXPECT_EQ(engine().findPresavedPassword(8, id()), "eight");
    EXPECT_TRUE(stored().Contains("XSIM-PW.7,")) << stored();
    // Lower-casing catches the entry in either letter case; it was the first one in the list.
    EXPECT_FALSE(stored().Lower().StartsWith("sim-pw.7")) << stored();

    save(8, "pending");
    // Address 0 with connection 0 and an empty password forgets everything, including the password
    // just made pending for device 8.
    postPassword<EVT_ID_PRESAVED_PASSWORD>(0, 0, "");
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(stored(), "");
    EXPECT_TRUE(engine().passwords.pendingPresavedPasswords.empty());
}

TEST_F(DevicePasswordsTest, SavingTwiceKeepsTheSecondAndAConnectionLessDeviceStoresNothing)
{
    save(7, "one");
    save(7, "two");
    ASSERT_TRUE(ts::pumpPosted());
    ASSERT_EQ(engine().passwords.pendingPresavedPasswords.size(), 1u);
    EXPECT_EQ(engine().passwords.pendingPresavedPasswords[0].string, "two");
    // Without a connection record there is no hub serial to store under, so the pending password
    // is dropped and the configuration stays untouched.
    engine().commitPresavedPassword(7, id(), nullptr);
    EXPECT_TRUE(engine().passwords.pendingPresavedPasswords.empty());
    EXPECT_EQ(stored(), "(absent)");
}

TEST_F(DevicePasswordsTest, DeviceWaitingForAPasswordIsUsedAtItsNextFreeAnnouncement)
{
    ASSERT_NO_FATAL_FAILURE(setBindStatus(8, -6));
    session.post<EVT_ID_USE_DEVICE>(8);
    ASSERT_TRUE(ts::pumpUntil([&] { return engine().passwords.passwordNeededDevices.size() == 1; }, ts::kWaitLimit));
    session.useHold.holding = true;
    // Removes the use request posted above, so that the counts below hold only what the
    // announcements cause.
    session.events.clear();
    ASSERT_TRUE(session.announce(8, 1));
    // The use is posted while the announcement is handled.
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(session.events.count(EVT_ID_USE_DEVICE), 1u);
    // The device leaves the list when its use is posted, which is why the second announcement
    // below causes no other use.
    EXPECT_TRUE(engine().passwords.passwordNeededDevices.empty());
    ASSERT_TRUE(session.announce(8, 1));
    ASSERT_TRUE(ts::pumpPosted());
    EXPECT_EQ(session.events.count(EVT_ID_USE_DEVICE), 1u) << "once only";
}

// The asking connection's side: a thread that posts the question and waits.
class KeyPasswordQuestion {
public:
    // The thread starts inside the initializer list and uses the other members at once. They are
    // ready because asker is declared last; keep it there.
    KeyPasswordQuestion()
        : asker([this] {
              postEvent<EVT_ID_GET_SSL_PASSWORD>(appObject(), rendezvous.request("Key password?"));
              answer = rendezvous.wait();
              // Set after the answer is written. The atomic flag makes the answer visible to the
              // thread that sees it true, so read the answer only once answered() returned true.
              done = true;
          })
    { }
    // If no answer came, the thread is still blocked in wait(), and joining it would hang the
    // test. An empty answer from here releases it first.
    ~KeyPasswordQuestion()
    {
        if (!done)
            PasswordRendezvous::answer(rendezvous.request(""), "");
        asker.join();
    }
    // Must run on the main thread: pumping is what lets the engine's handler take the question
    // while the asker is blocked.
    bool answered()
    {
        return ts::pumpUntil([&] { return done.load(); }, ts::kWaitLimit);
    }
    wxString answer;

private:
    PasswordRendezvous rendezvous;
    std::atomic<bool> done{false};
    std::thread asker;
};

TEST(TlsKeyPassword, TrayAsksTheServiceAnswersAtOnceWithNone)
{
    ts::TestEngine engine;
    BoundHandlers bound(engine);
    struct Case {
        bool service;
        bool given;
        const char* answer;
    };
    // The third case would get a password if the prompt were called; the expected empty answer
    // shows that the service does not call it.
    const Case cases[] = {{false, true, "key secret"}, {false, false, ""}, {true, true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        engine.isService = c.service;
        std::vector<wxString> prompts;
        engine.passwords.sslPasswordPrompt = [&](const wxString& prompt, wxString* answer) {
            prompts.push_back(prompt);
            *answer = c.answer;
            // Text left behind by a cancelled prompt must not be used: the second case still
            // expects an empty answer.
            if (!c.given)
                *answer = "typed then cancelled";
            return c.given;
        };
        // A new capture for each case, so a message logged in one cannot satisfy the check of
        // another.
        ts::LogCapture logs;
        // Created after the prompt is installed, because its thread posts the question straight
        // away. Being declared last, it is also joined before the prompt list and log capture go
        // away.
        KeyPasswordQuestion question;
        ASSERT_TRUE(question.answered());
        EXPECT_EQ(question.answer, c.answer);
        EXPECT_EQ(prompts.size(), c.service ? 0u : 1u);
        if (!c.service) {
            EXPECT_EQ(prompts[0], "Key password?");
        }
        EXPECT_EQ(logs.contains("which the service cannot ask for"), c.service);
    }
}

} // namespace
