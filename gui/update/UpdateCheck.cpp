#include "gui/update/UpdateCheck.h"

#include "contract/ProductIdentity.h"
#include "contract/ThreadEvents.h"
#include "foundation/Language.h"
#include "foundation/VersionCompare.h"
#include "payloads/MessageBoxEvent.h"

#include <wx/busyinfo.h>
#include <wx/log.h>
#include <wx/protocol/protocol.h>
#include <wx/socket.h>
#include <wx/url.h>

#include <chrono>

namespace {
constexpr const char* kOpeningTag = "<orvanto_client_version>";
constexpr const char* kClosingTag = "</orvanto_client_version>";
constexpr std::size_t kReadChunk = 4096;

// The address error the user is told about; the log names the code.
bool addressParses(const wxString& address)
{
    wxURL url(address);
    int code = url.GetError();
    if (code == wxURL_NOERR && url.GetScheme() != "http")
        code = wxURL_NOPROTO;
    if (code == wxURL_NOERR)
        return true;
    wxLogger(wxLOG_Message, __FILE__, __LINE__, "handleCheckForUpdatesMenuItemClick", wxLOG_COMPONENT)
        .Log("Error %d checking for client updates", code);
    return false;
}
} // namespace

UpdateCheck::UpdateCheck(int timeout) : timeoutSeconds(timeout) { }

UpdateCheck::~UpdateCheck()
{
    if (worker.joinable())
        worker.join();
    if (socketsInitialised)
        wxSocketBase::Shutdown();
}

bool UpdateCheck::start(const wxString& address)
{
    if (running())
        return false;
    if (!addressParses(address)) {
        postOutcome(Outcome::Error);
        return false;
    }
    if (!socketsInitialised)
        socketsInitialised = wxSocketBase::Initialize();
    busy = std::make_unique<wxBusyInfo>(translate("CHECKING_FOR_UPDATES_MSG"));
    const int timeout = timeoutSeconds;
    worker = std::thread([this, address = address.Clone(), timeout] {
        const Reply reply = fetch(address, timeout);
        CallAfter([this, reply] { finish(reply); });
    });
    return true;
}

UpdateCheck::Reply UpdateCheck::fetch(const wxString& address, int timeout)
{
    Reply reply;
    wxURL url(address);
    wxProtocol& protocol = url.GetProtocol();
    // This thread runs no event loop: the socket waits by blocking, each
    // wait bounded by the time-out.
    protocol.SetFlags(wxSOCKET_BLOCK);
    protocol.SetTimeout(timeout);
    std::unique_ptr<wxInputStream> stream(url.GetInputStream());
    if (!stream || !stream->IsOk())
        return reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    char chunk[kReadChunk];
    while (!stream->Eof()) {
        stream->Read(chunk, sizeof chunk);
        const std::size_t got = stream->LastRead();
        reply.body.append(chunk, got);
        if (reply.body.size() > kBodyCap) {
            wxLogMessage("The update check's reply is longer than %zu bytes", kBodyCap);
            return reply;
        }
        if (got == 0 || std::chrono::steady_clock::now() > deadline)
            break;
    }
    reply.received = stream->Eof() || stream->GetLastError() == wxSTREAM_EOF;
    return reply;
}

void UpdateCheck::finish(const Reply& reply)
{
    if (worker.joinable())
        worker.join();
    busy.reset();
    postOutcome(reply.received ? judgeReply(wxString::FromUTF8(reply.body)) : Outcome::Error);
}

UpdateCheck::Outcome UpdateCheck::judgeReply(const wxString& body)
{
    const size_t opening = body.find(kOpeningTag);
    if (opening == wxString::npos)
        return Outcome::Error;
    const size_t closing = body.find(kClosingTag);
    if (closing == wxString::npos)
        return Outcome::Error;
    const size_t from = opening + wxStrlen(kOpeningTag);
    // A closing tag before the opening one leaves everything after the
    // opening tag.
    const wxString version = closing >= from ? body.substr(from, closing - from) : body.substr(from);
    return compareVersions(kProductVersion, version) ? Outcome::UpdateAvailable : Outcome::Latest;
}

void UpdateCheck::postOutcome(Outcome outcome)
{
    struct Message {
        Outcome outcome;
        const char* key;
        int32_t style;
        bool namesAddress;
    };
    static constexpr Message kMessages[] = {
        {Outcome::UpdateAvailable, "CLIENT_UPDATE_AVAILABLE", MessageBoxEvent::StyleInformation, true},
        {Outcome::Latest, "YOU_HAVE_LATEST_CLIENT_MSG", MessageBoxEvent::StyleInformation, false},
        {Outcome::Error, "ERROR_CHECKING_FOR_UPDATE", MessageBoxEvent::StyleError, false},
    };
    for (const Message& message : kMessages) {
        if (message.outcome != outcome)
            continue;
        MessageBoxEvent box;
        const wxString text = translate(message.key);
        box.text = message.namesAddress ? wxString::Format(text, kProductWebsite) : text;
        box.style = message.style;
        postThreadEventPayload(appObject(), EVT_ID_MESSAGE_BOX, box);
        return;
    }
}
