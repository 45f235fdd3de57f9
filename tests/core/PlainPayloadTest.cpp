/*
 * Checks that payload classes survive being copied into thread events and that what they hold is
 * released exactly once. Most event cases post from a scope that ends before the event loop is
 * pumped, so a Catcher can only receive what the event itself kept. Two kinds of ownership are
 * told apart: byte blocks are duplicated with each copy, while a transport or a password
 * rendezvous is shared by all copies of its payload. Deletion counters and captured log lines make
 * the outcome visible.
 */
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "core/transport/Transport.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/BindAckEvent.h"
#include "payloads/ClearAutoUsePayload.h"
#include "payloads/EncryptedRequest.h"
#include "payloads/GetPasswordPayload.h"
#include "payloads/IPCRequestPayload.h"
#include "payloads/ListReverseClientsAckPayload.h"
#include "payloads/LookupStateChangePayload.h"
#include "payloads/LookupStateControlEvent.h"
#include "payloads/MessageBoxEvent.h"
#include "payloads/PasswordRendezvous.h"
#include "payloads/PortPowerControlPayload.h"
#include "payloads/RemoteExecResponse.h"
#include "payloads/RenameServerByHostnamePortEvent.h"
#include "payloads/RequestDevicePasswordPayload.h"
#include "payloads/ServerConfigChangedEvent.h"
#include "payloads/SetDebugLevelPayload.h"
#include "payloads/StartServerAdminPayload.h"
#include "payloads/UnbindAckEvent.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using testing_support::pumpUntil;

namespace {

// A transport that only counts its deletions.
class CountingTransport : public Transport {
public:
    // The counter is borrowed from the test, so it has to outlive each transport that points at
    // it.
    explicit CountingTransport(int* deletions) : Transport(nullptr, "127.0.0.1", 1, false), deletions(deletions) { }
    ~CountingTransport() override { ++*deletions; }
    // The overrides from here on report a closed connection and failing transfers, so no case can
    // touch the network through this object.
    bool isClosed() override { return true; }
    wxString connect() override { return "not connectable"; }
    void shutdown() override { }
    wxString getSSLPeerInfo() override { return wxString(); }
    void freeSSL() override { }
    int getLastError(int) override { return 0; }
    int recv(uint8_t*, int) override { return -1; }
    int sslRead(uint8_t*, int) override { return -1; }
    int send(const uint8_t*, int) override { return -1; }
    int sslWrite(const uint8_t*, int) override { return -1; }
    int getPeerName(sockaddr*, socklen_t*) override { return -1; }

private:
    int* deletions;
};

// Takes the payload out of the next event of an id.
template <int Id>
class Catcher {
public:
    Catcher() : bindings(this, {onEvent<Id>(&Catcher::handle)}) { }
    std::unique_ptr<EventPayload<Id>> caught;

private:
    // The payload belongs to the event and goes with it, so a copy is kept. A later event of the
    // same id would replace the one caught before.
    void handle(const EventPayload<Id>& payload) { caught = std::make_unique<EventPayload<Id>>(payload); }

    // Declared after caught, so it is built last and destroyed first: while the handler is bound,
    // the pointer it writes to exists.
    EventBindings bindings;
};

// An id that carries each class of the byte-block suite.
template <class Payload>
constexpr int kIdCarrying = 0;
// The id is a template argument of the catcher and of the post, so it must be known at compile
// time. A class added to ByteBlockPayloads needs a specialisation here too, or it falls back to id
// 0.
template <>
constexpr int kIdCarrying<EncryptedRequest> = EVT_ID_REMOTE_EXEC_REQUEST;
template <>
constexpr int kIdCarrying<RemoteExecResponse> = EVT_ID_REMOTE_EXEC_RESPONSE;
template <>
constexpr int kIdCarrying<StartServerAdminPayload> = EVT_ID_START_SERVER_ADMIN;

std::vector<uint8_t> sampleBytes(size_t size)
{
    // The bytes run 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives 6.
    // The pattern repeats only after 256 bytes, so shifted or shortened copies differ.
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

template <class Payload>
bool holds(const Payload& payload, const std::vector<uint8_t>& bytes)
{
    // An empty payload must return a null pointer as well as size 0. The size is compared first,
    // so the bytes are read only when both lengths agree.
    return payload.size() == bytes.size() &&
        (bytes.empty() ? payload.data() == nullptr : std::equal(bytes.begin(), bytes.end(), payload.data()));
}

template <class Payload>
class ByteBlockPayloadTest : public ::testing::Test { };
using ByteBlockPayloads = ::testing::Types<EncryptedRequest, RemoteExecResponse, StartServerAdminPayload>;
TYPED_TEST_SUITE(ByteBlockPayloadTest, ByteBlockPayloads);

} // namespace

// Run under AddressSanitizer, these also show that no block is leaked or
// released twice.
TYPED_TEST(ByteBlockPayloadTest, CopiesOwnTheirBytes)
{
    // Nothing, the smallest block and a larger one. Size 0 is a valid call to setData and
    // succeeds.
    for (size_t size : {size_t(0), size_t(1), size_t(4096)}) {
        const std::vector<uint8_t> bytes = sampleBytes(size);
        auto source = std::make_unique<TypeParam>();
        ASSERT_TRUE(source->setData(bytes.data(), static_cast<uint32_t>(size)));
        TypeParam copy(*source);
        // Two empty payloads both return null, so their pointers would compare equal.
        if (size > 0) {
            EXPECT_NE(copy.data(), source->data()) << "a copy never shares its buffer";
        }
        // The source is gone before the comparison, so a copy that borrowed its buffer would now
        // read freed memory.
        source.reset();
        EXPECT_TRUE(holds(copy, bytes)) << size;

        // Assigning over a held block releases it; self-assignment keeps it.
        TypeParam target;
        // 33 differs from all three sizes under test, so the assignment has to change the size of
        // the held block as well as its bytes.
        const std::vector<uint8_t> other = sampleBytes(33);
        ASSERT_TRUE(target.setData(other.data(), 33));
        target = copy;
        EXPECT_TRUE(holds(target, bytes));
        // Self-assignment through a second name. An operator that released its own block before
        // copying would have nothing left to copy.
        auto& alias = target;
        target = alias;
        EXPECT_TRUE(holds(target, bytes));
        // Only the new object is checked; the cases rely on nothing about the state of the one
        // moved from.
        TypeParam moved(std::move(target));
        EXPECT_TRUE(holds(moved, bytes));
    }
}

TYPED_TEST(ByteBlockPayloadTest, TravelsThroughAThreadEvent)
{
    const std::vector<uint8_t> bytes = sampleBytes(100);
    constexpr int id = kIdCarrying<TypeParam>;
    Catcher<id> catcher;
    {
        // The poster ends with this scope, before the loop is pumped, so the event must carry its
        // own bytes.
        TypeParam poster;
        ASSERT_TRUE(poster.setData(bytes.data(), 100));
        postEvent<id>(appObject(), poster);
    }
    ASSERT_TRUE(pumpUntil([&] { return catcher.caught != nullptr; }));
    EXPECT_TRUE(holds(*catcher.caught, bytes));
}

TEST(ByteBlockPayload, MissingBytesAreRefused)
{
    EncryptedRequest request;
    const std::vector<uint8_t> bytes = sampleBytes(8);
    // Gives the payload a block to lose: the refused call below must also drop these 8 bytes,
    // leaving size 0 and a null pointer.
    ASSERT_TRUE(request.setData(bytes.data(), 8));
    testing_support::LogCapture log;
    EXPECT_FALSE(request.setData(nullptr, 8));
    EXPECT_EQ(request.size(), 0u);
    EXPECT_EQ(request.data(), nullptr);
    EXPECT_TRUE(log.contains("without data"));
}

TEST(LookupStateChangePayload, HandlerTakesTheTransportOnce)
{
    int deletions = 0;
    Catcher<EVT_ID_LOOKUP_STATE_CHANGED> catcher;
    {
        LookupStateChangePayload poster;
        poster.name = "Hub";
        poster.setTransport(std::make_unique<CountingTransport>(&deletions));
        postEvent<EVT_ID_LOOKUP_STATE_CHANGED>(appObject(), poster);
    }
    ASSERT_TRUE(pumpUntil([&] { return catcher.caught != nullptr; }));
    EXPECT_EQ(catcher.caught->name, "Hub");
    // Copied before anything is taken, so both payloads refer to the same transport at this point.
    LookupStateChangePayload other(*catcher.caught);
    ASSERT_NE(other.transport(), nullptr);

    // Taking through one copy empties the others too, which is why two handlers of one event
    // cannot both end up owning the connection.
    std::unique_ptr<Transport> taken = catcher.caught->takeTransport();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(other.takeTransport(), nullptr) << "a second taker gets nothing";
    EXPECT_EQ(other.transport(), nullptr);
    catcher.caught.reset();
    EXPECT_EQ(deletions, 0) << "the taker owns it now";
    taken.reset();
    EXPECT_EQ(deletions, 1);
}

TEST(LookupStateChangePayload, UntakenTransportGoesWithTheLastCopy)
{
    int deletions = 0;
    // Not posted but kept by hand, so the test decides when the event and its payload go.
    auto* event = new wxThreadEvent(wxEVT_THREAD, EVT_ID_LOOKUP_STATE_CHANGED);
    {
        LookupStateChangePayload poster;
        poster.setTransport(std::make_unique<CountingTransport>(&deletions));
        event->SetPayload(poster);
        LookupStateChangePayload assigned;
        // Poster, event and assigned now share one transport.
        assigned = poster;
        // Replacing a transport that no one took deletes it.
        assigned.setTransport(std::make_unique<CountingTransport>(&deletions));
        // Replacing through one copy acts on all of them: the first transport is deleted although
        // poster and the event were still attached to it, and the second takes its place for all
        // three.
        EXPECT_EQ(deletions, 1);
    }
    // The clone shares the second transport. Deleting the original must leave the count at 1, and
    // only the end of the clone brings it to 2.
    std::unique_ptr<wxEvent> clone(event->Clone());
    delete event; // an event dropped without a handler
    EXPECT_EQ(deletions, 1);
    clone.reset();
    EXPECT_EQ(deletions, 2);
}

TEST(PasswordRendezvous, CancelledDialogReleasesTheWaiterWithNoText)
{
    struct Handler : wxEvtHandler {
        void handle(wxThreadEvent& event)
        {
            GetPasswordPayload payload;
            // A failed assertion only leaves this handler, so the request would stay without a
            // reply; the limited wait below covers that.
            ASSERT_TRUE(readEvent<EVT_ID_GET_SSL_PASSWORD>(event, payload));
            prompt = payload.prompt;
            PasswordRendezvous::cancel(payload);
        }
        wxString prompt;
    } handler;
    appObject()->Bind(wxEVT_THREAD, &Handler::handle, &handler, EVT_ID_GET_SSL_PASSWORD);

    // Written by the asking thread and polled by this one, hence atomic. The answer is a plain
    // string and is read only after the join.
    std::atomic<bool> released{false};
    wxString answer = "unset";
    PasswordRendezvous rendezvous;
    // wait() blocks its caller until a handler replies, and the handler runs on the thread that
    // pumps events. The asking therefore needs a thread of its own, or neither side could go on.
    std::thread asker([&] {
        postEvent<EVT_ID_GET_SSL_PASSWORD>(appObject(), rendezvous.request("Key password"));
        answer = rendezvous.wait();
        released = true;
    });
    const bool done = pumpUntil([&] { return released.load(); }, testing_support::kWaitLimit);
    // A new request on the same rendezvous gives a payload through which the blocked thread can be
    // reached.
    if (!done)
        PasswordRendezvous::answer(rendezvous.request(""), "timed out"); // lets join return
    // The thread uses rendezvous, answer and released by reference, so it must have ended before
    // any of them goes out of scope.
    asker.join();
    appObject()->Unbind(wxEVT_THREAD, &Handler::handle, &handler, EVT_ID_GET_SSL_PASSWORD);
    EXPECT_TRUE(done);
    EXPECT_EQ(handler.prompt, "Key password");
    // Starting from "unset" tells an empty reply from a wait that never returned a value.
    EXPECT_EQ(answer, "");
}

TEST(PasswordRendezvous, AnswerGivenBeforeTheWaitIsKept)
{
    PasswordRendezvous rendezvous;
    const GetPasswordPayload payload = rendezvous.request("p");
    GetPasswordPayload copy(payload);
    EXPECT_EQ(copy.mutex, payload.mutex) << "copies share the rendezvous";
    // Answered through a copy and before anyone waits, on one thread. The text has to be stored,
    // because a mere wake-up would be lost and the wait below would find no one left to reply.
    PasswordRendezvous::answer(copy, "secret");
    EXPECT_EQ(rendezvous.wait(), "secret");

    testing_support::LogCapture log;
    PasswordRendezvous::answer(GetPasswordPayload(), "x"); // nothing waits: ignored
    EXPECT_TRUE(log.contains("without a waiting request"));
}

TEST(ServerConfigChangedEvent, FlagBytesAndBlocks)
{
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t pin[4] = {9, 8, 7, 6};
    // The two flags arrive as bytes and become booleans: 2 and, further down, 255 count as true, 0
    // as false.
    const ServerConfigChangedEvent e(7, "Hub", "cfg", 2, 0, id, pin, -3);
    EXPECT_TRUE(e.farlinkAvailable);
    EXPECT_FALSE(e.farlinkEnabled);
    // The last byte of the block, so a copy that stopped short would be noticed.
    EXPECT_EQ(e.farlinkId[15], 16);
    EXPECT_EQ(e.farlinkPin, (std::array<uint8_t, 4>{9, 8, 7, 6}));
    const ServerConfigChangedEvent copy(e);
    EXPECT_EQ(copy.serverName, "Hub");
    EXPECT_EQ(copy.configText, "cfg");
    EXPECT_EQ(copy.farlinkId, e.farlinkId);
    EXPECT_EQ(copy.farlinkAuthorized, -3);

    // Null is allowed for both blocks; the id then reads as 16 zero bytes.
    const ServerConfigChangedEvent none(1, "", "", 1, 255, nullptr, nullptr, 0);
    EXPECT_TRUE(none.farlinkEnabled);
    EXPECT_EQ(none.farlinkId, (std::array<uint8_t, 16>{}));
}

TEST(PlainPayloads, TravelByValueInThreadEvents)
{
    Catcher<EVT_ID_MESSAGE_BOX> box;
    Catcher<EVT_ID_LIST_REVERSE_CLIENTS_ACK> list;
    Catcher<EVT_ID_LOOKUP_STATE_CONTROL> control;
    {
        MessageBoxEvent message;
        message.text = wxString::FromUTF8("Fehler ü");
        message.style = MessageBoxEvent::StyleError;
        postEvent<EVT_ID_MESSAGE_BOX>(appObject(), message);
        postEvent<EVT_ID_LIST_REVERSE_CLIENTS_ACK>(appObject(), ListReverseClientsAckPayload("S1", "a:1,b:2"));
        postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(appObject(),
                                               LookupStateControlEvent("", LookupStateControlEvent::CommandRefresh));
    }
    // Three events with separate catchers, so all three must have arrived before any is
    // dereferenced.
    ASSERT_TRUE(pumpUntil([&] { return box.caught && list.caught && control.caught; }));
    EXPECT_EQ(box.caught->text, wxString::FromUTF8("Fehler ü"));
    // The style and the command below are compared with literal numbers, so renumbering the
    // constants fails here.
    EXPECT_EQ(box.caught->style, 516);
    EXPECT_EQ(list.caught->list, "a:1,b:2");
    EXPECT_EQ(control.caught->command, 2);
    EXPECT_EQ(control.caught->serviceName, "");

    // Checked by the compiler, so most of these classes need no event of their own here; one that
    // loses its copy assignment stops the build.
    static_assert(std::is_copy_assignable_v<AppExitRequestPayload> && std::is_copy_assignable_v<BindAckEvent> &&
                      std::is_copy_assignable_v<ClearAutoUsePayload> && std::is_copy_assignable_v<UnbindAckEvent> &&
                      std::is_copy_assignable_v<IPCRequestPayload> &&
                      std::is_copy_assignable_v<PortPowerControlPayload> &&
                      std::is_copy_assignable_v<RequestDevicePasswordPayload> &&
                      std::is_copy_assignable_v<RenameServerByHostnamePortEvent> &&
                      std::is_copy_assignable_v<SetDebugLevelPayload> && std::is_copy_assignable_v<GetPasswordPayload>,
                  "every payload class is a value type");
}
