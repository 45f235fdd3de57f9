#pragma once
// The engine with its hook and stored-password moments recorded (their own
// handlers are not part of this engine yet), and a recorder of the thread
// events that the device handlers post, each with the time it was delivered.

#include "engine/LocalApplication.h"
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "payloads/BindAckEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "tests/support/engine/TestEngine.h"
#include "tests/support/ThreadWaits.h"

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace device_use {

struct HookCall {
    std::string base;
    uint32_t address;
    std::string hubName;
};

class RecordingEngine : public testing_support::TestEngine {
public:
    void runClientHook(const char* hookBase, const DeviceEvent& device, const wxString& hubName) override
    {
        hooks.push_back({hookBase, device.address, hubName.utf8_string()});
    }
    wxString findPresavedPassword(uint32_t address, uint16_t connectionId) override
    {
        auto it = storedPasswords.find({address, connectionId});
        return it == storedPasswords.end() ? wxString() : it->second;
    }
    void commitPresavedPassword(uint32_t address, uint16_t, const ConnectionState* record) override
    {
        commits.push_back({address, record != nullptr});
    }

    size_t hookCount(const std::string& base) const
    {
        size_t n = 0;
        for (const HookCall& call : hooks)
            n += call.base == base;
        return n;
    }

    std::vector<HookCall> hooks;
    std::map<std::pair<uint32_t, uint16_t>, wxString> storedPasswords;
    std::vector<std::pair<uint32_t, bool>> commits;
};

// Binds the engine's handlers for as long as it lives. Declared before the
// recorders of a fixture: handlers bound later run first, and the engine's
// handlers of 46, 47 and 58 take their events.
class BoundHandlers {
public:
    explicit BoundHandlers(LocalApplication& application) : engine(application) { engine.bindEventHandlers(); }
    ~BoundHandlers() { engine.unbindEventHandlers(); }
    BoundHandlers(const BoundHandlers&) = delete;
    BoundHandlers& operator=(const BoundHandlers&) = delete;

private:
    LocalApplication& engine;
};

// Bound after the engine, so it sees each event before the engine's own
// handler and passes it on.
class EventRecorder {
public:
    using Clock = std::chrono::steady_clock;
    struct Seen {
        int id;
        Clock::time_point when;
        std::unique_ptr<wxEvent> event;
    };

    // The ids are the test's choice: each is bound to the one recording
    // handler of the bare event.
    explicit EventRecorder(std::initializer_list<int> eventIds) : bindings(this, rowsOf(eventIds)) { }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    size_t count(int id) const
    {
        size_t n = 0;
        for (const Seen& s : seen)
            n += s.id == id;
        return n;
    }
    // What every event of the id carried, in delivery order.
    template <int Id>
    std::vector<EventPayload<Id>> payloads() const
    {
        std::vector<EventPayload<Id>> out;
        for (const Seen& s : seen) {
            EventPayload<Id> payload{};
            if (s.id == Id && readEvent<Id>(*static_cast<const wxThreadEvent*>(s.event.get()), payload))
                out.push_back(payload);
        }
        return out;
    }
    // The same for an id that a table of cases chooses, by payload class.
    template <class Payload>
    std::vector<Payload> payloads(int id) const
    {
        std::vector<Payload> out;
        for (const Seen& s : seen) {
            const auto* event = static_cast<const wxThreadEvent*>(s.event.get());
            if (s.id == id && eventHasPayload<Payload>(*event))
                out.push_back(event->GetPayload<Payload>());
        }
        return out;
    }
    // When the n-th event of the id (from 0) was delivered; false when not yet.
    bool when(int id, size_t n, Clock::time_point* at) const
    {
        for (const Seen& s : seen) {
            if (s.id == id && n-- == 0) {
                *at = s.when;
                return true;
            }
        }
        return false;
    }
    bool waitFor(int id, size_t total, std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        return testing_support::pumpUntil([&] { return count(id) >= total; }, timeout);
    }
    void clear() { seen.clear(); }

    std::vector<Seen> seen;

private:
    static std::vector<EventHandlerRow<EventRecorder>> rowsOf(std::initializer_list<int> ids)
    {
        std::vector<EventHandlerRow<EventRecorder>> rows;
        for (int id : ids)
            rows.push_back(onAnyEvent(id, &EventRecorder::onEvent));
        return rows;
    }
    void onEvent(wxThreadEvent& event)
    {
        event.Skip();
        seen.push_back({event.GetId(), Clock::now(), std::unique_ptr<wxEvent>(event.Clone())});
    }

    EventBindings bindings;
};

inline QualifiedAddressPayload qualified(uint32_t address, uint16_t connectionId)
{
    QualifiedAddressPayload p;
    p.address = address;
    p.connectionId = connectionId;
    return p;
}

// A bind answer as the protocol handler posts it.
inline void postBindAck(uint32_t address, uint16_t connectionId, int32_t result, bool boundOnServer = false)
{
    BindAckEvent ack;
    ack.address = address;
    ack.connectionId = connectionId;
    ack.resultCode = result;
    ack.boundOnServer = boundOnServer;
    postEvent<EVT_ID_BIND_ACK>(appObject(), ack);
}

} // namespace device_use
