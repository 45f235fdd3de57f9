// Arbitrary server messages, of any type and any length, through the
// protocol handler's table. Input: the type byte, four bytes of the header's
// address, then the payload; the message block is exactly as long as its
// payload length says, so that any read past it is caught.

#include "contract/ThreadEvents.h"
#include "core/wire/Message.h"
#include "core/session/ProtocolHandler.h"
#include "core/session/ServerLink.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// A connection that takes every message the handler sends and drops it.
class SinkLink : public ServerLink {
public:
    uint16_t connectionId() const override { return 7; }
    wxString serverName() const override { return "fuzz-hub"; }
    wxString serverSerial() const override { return "FUZZ-1"; }
    wxString interfaceName() const override { return "fz0"; }
    std::array<uint8_t, 16> connectionUuid() const override { return {{1, 2, 3}}; }
    wxString host() const override { return "127.0.0.1"; }
    int port() const override { return 17625; }
    ServerVersion serverVersion() const override { return ServerVersion{3, 8, 0}; }
    bool isServerName(const wxString& serial) const override { return serial == "FUZZ-1"; }
    bool isSameServer(const wxString&, int) const override { return false; }
    bool chosenByUser() const override { return false; }
    void sendToServer(uint8_t* message) override { msg::release(message); }
};

// Formats every record, as a real sink would, and keeps none.
class DiscardLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override { (void)text.length(); }
};

std::unique_ptr<wxInitializer> toolkit;
std::unique_ptr<ProtocolHandler> handler;

constexpr size_t PrefixSize = 5;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    toolkit = std::make_unique<wxInitializer>();
    if (!toolkit->IsOk())
        return 1;
    delete wxLog::SetActiveTarget(new DiscardLog);
    handler = std::make_unique<ProtocolHandler>(std::make_unique<SinkLink>(), nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!handler || size < PrefixSize || size - PrefixSize > msg::MaxMessageSize)
        return 0;
    const size_t payloadSize = size - PrefixSize;
    uint8_t* message = msg::allocate(data[0], static_cast<uint32_t>(payloadSize), msg::readLe32(data + 1));
    if (!message)
        return 0;
    if (payloadSize > 0)
        std::memcpy(msg::payload(message), data + PrefixSize, payloadSize);
    handler->dispatchMessage(message);
    // Deliver (and so release) the events the message posted.
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ProcessPendingEvents();
    return 0;
}
