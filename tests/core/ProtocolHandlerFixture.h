#pragma once
// Scaffolding of the protocol handler tests: a connection view that records
// what the handler sends, a recorder of the thread events it posts, and a
// builder of server messages.

#include "RecordingDriverLink.h"
#include "contract/ThreadEvents.h"
#include "core/driverlink/ClientDriver.h"
#include "core/wire/Message.h"
#include "core/session/ProtocolHandler.h"
#include "core/session/ServerLink.h"
#include "payloads/QualifiedAddressPayload.h"
#include "tests/support/TestSupport.h"

#include <wx/app.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proto_test {

// The application object as the console class it is in the tests (the
// toolkit's wxTheApp casts it to the windowed class).
inline wxAppConsole* app()
{
    return wxAppConsole::GetInstance();
}

using Bytes = std::vector<uint8_t>;

// What a fake connection has sent, shared with the test that owns the view.
struct SentLog {
    std::mutex lock;
    std::vector<Bytes> messages;

    std::vector<Bytes> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Bytes> out;
        out.swap(messages);
        return out;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> guard(lock);
        return messages.size();
    }
};

struct FakeIdentity {
    uint16_t connectionId = 3;
    wxString serverName = "hub-one";
    wxString serverSerial = "SER-1";
    wxString interfaceName = "eth0";
    std::array<uint8_t, 16> uuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    wxString host = "127.0.0.1";
    int port = 17625;
    wxString hostname;
    ServerVersion version{3, 8, 0};
    bool chosenByUser = true;
};

class FakeServerLink : public ServerLink {
public:
    FakeServerLink(const FakeIdentity& identity, std::shared_ptr<SentLog> sent)
        : id(identity), sent(std::move(sent)) { }

    uint16_t connectionId() const override { return id.connectionId; }
    wxString serverName() const override { return id.serverName; }
    wxString serverSerial() const override { return id.serverSerial; }
    wxString interfaceName() const override { return id.interfaceName; }
    std::array<uint8_t, 16> connectionUuid() const override { return id.uuid; }
    wxString host() const override { return id.host; }
    int port() const override { return id.port; }
    ServerVersion serverVersion() const override { return id.version; }
    bool isServerName(const wxString& serial) const override { return serial == id.serverSerial; }
    bool isSameServer(const wxString& host, int port) const override { return host == id.host && port == id.port; }
    bool chosenByUser() const override { return id.chosenByUser; }
    void sendToServer(uint8_t* message) override
    {
        msg::Ptr owned(message);
        if (!owned)
            return;
        std::lock_guard<std::mutex> guard(sent->lock);
        sent->messages.emplace_back(message, message + msg::totalLength(message));
    }

private:
    FakeIdentity id;
    std::shared_ptr<SentLog> sent;
};

// A handler over a fake connection, with the client-ready message already
// taken off its sent log.
struct HandlerUnderTest {
    explicit HandlerUnderTest(const FakeIdentity& identity = FakeIdentity(), DriverSlot* slot = nullptr)
        : connectionId(identity.connectionId), sent(std::make_shared<SentLog>()),
          handler(std::make_unique<ProtocolHandler>(std::make_unique<FakeServerLink>(identity, sent), slot))
    {
        announcement = sent->take();
    }
    ~HandlerUnderTest() { stop(); }
    void stop()
    {
        if (!handler)
            return;
        handler->unbindRequestHandlers();
        handler->enqueueReceivedMessage(nullptr);
        handler->joinRxThread();
        handler.reset();
    }

    // Asks the handler to use a device, as the program's use request does,
    // so that the server's bind answer for it is one the handler waits for.
    // The bind it sends is taken off the log.
    void askToBind(uint32_t address)
    {
        QualifiedAddressPayload request;
        request.address = address;
        request.connectionId = connectionId;
        postEvent<EVT_ID_USE_DEVICE_REQUEST>(app(), request);
        testing_support::pumpUntil([&] { return sent->size() > 0; }, testing_support::kWaitLimit);
        sent->take();
    }

    uint16_t connectionId;
    std::shared_ptr<SentLog> sent;
    std::unique_ptr<ProtocolHandler> handler;
    std::vector<Bytes> announcement;
};

// Records every event of the given ids that reaches the application object
// after the handlers bound before it (it lets each event pass on).
class EventRecorder {
public:
    explicit EventRecorder(std::vector<int> ids) : ids(std::move(ids))
    {
        for (int id : this->ids)
            app()->Bind(wxEVT_THREAD, &EventRecorder::onEvent, this, id);
    }
    ~EventRecorder()
    {
        for (int id : ids)
            app()->Unbind(wxEVT_THREAD, &EventRecorder::onEvent, this, id);
    }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    const std::vector<wxThreadEvent>& events() const { return seen; }
    size_t count(int id) const
    {
        size_t n = 0;
        for (const wxThreadEvent& e : seen)
            n += e.GetId() == id ? 1 : 0;
        return n;
    }
    // The payload of the first event of the id; false when there is none.
    template <int Id>
    bool first(EventPayload<Id>& out) const
    {
        for (const wxThreadEvent& e : seen) {
            if (e.GetId() == Id)
                return readEvent<Id>(e, out);
        }
        return false;
    }
    const wxThreadEvent* firstEvent(int id) const
    {
        for (const wxThreadEvent& e : seen) {
            if (e.GetId() == id)
                return &e;
        }
        return nullptr;
    }
    void clear() { seen.clear(); }

private:
    void onEvent(wxThreadEvent& event)
    {
        seen.push_back(event);
        event.Skip();
    }

    std::vector<int> ids;
    std::vector<wxThreadEvent> seen;
};

using RecordingDriver = driver_test::RecordingDriverLink;

// A server message: header fields and payload bytes.
inline uint8_t* makeServerMessage(uint8_t type, const Bytes& payload, uint32_t address = 0)
{
    uint8_t* m = msg::allocate(type, static_cast<uint32_t>(payload.size()), address);
    if (m && !payload.empty())
        std::memcpy(msg::payload(m), payload.data(), payload.size());
    return m;
}

inline void putLe16(Bytes& b, size_t offset, uint16_t v)
{
    b[offset] = static_cast<uint8_t>(v);
    b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putLe32(Bytes& b, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void putText(Bytes& b, size_t offset, const std::string& text)
{
    std::memcpy(b.data() + offset, text.data(), text.size());
}

// Header plus payload of a message the client sent, as bytes.
inline Bytes messageBytes(uint8_t type, const Bytes& payload, uint32_t address = 0)
{
    Bytes out(msg::HeaderSize + payload.size(), 0);
    out[0] = type;
    putLe32(out, msg::AddressOffset, address);
    putLe32(out, msg::PayloadLengthOffset, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + msg::HeaderSize);
    return out;
}

} // namespace proto_test
