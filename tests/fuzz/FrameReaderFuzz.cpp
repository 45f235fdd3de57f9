// Arbitrary bytes into the transport's frame reader: the same readMsg that
// reads a socket, over an in-memory source that hands the bytes out in
// irregular chunks. Every message it returns must be a whole header and
// exactly as long as that header says, within the frame limit.

#include "contract/Application.h"
#include "core/wire/Message.h"
#include "core/transport/Transport.h"
#include "platform/SocketErrors.h"
#include "tests/support/contract/DefaultsApplication.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Configuration with every default: the compression limit stays 384.
using testing_support::DefaultsApplication;

// A transport whose receive side is a byte array; the piece sizes come from
// the input's first byte so that partial reads are exercised too.
class MemoryTransport : public Transport {
public:
    MemoryTransport(Application* app, const uint8_t* data, size_t size, size_t piece)
        : Transport(app, "memory", 0, false), data(data), size(size), piece(piece)
    { }
    bool isClosed() override { return false; }
    wxString connect() override { return wxString(); }
    void shutdown() override { }
    wxString getSSLPeerInfo() override { return wxString(); }
    void freeSSL() override { }
    int getLastError(int) override { return 0; }
    int recv(uint8_t* buffer, int length) override
    {
        if (offset >= size) {
            platform::setLastSocketError(0);
            return 0;
        }
        size_t n = static_cast<size_t>(length);
        n = std::min(n, std::min(piece, size - offset));
        std::memcpy(buffer, data + offset, n);
        offset += n;
        return static_cast<int>(n);
    }
    int sslRead(uint8_t*, int) override { return -1; }
    int send(const uint8_t*, int length) override { return length; }
    int sslWrite(const uint8_t*, int) override { return -1; }
    int getPeerName(sockaddr*, socklen_t*) override { return -1; }

private:
    const uint8_t* data;
    size_t size;
    size_t piece;
    size_t offset = 0;
};

class SilentLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { }
};

DefaultsApplication* application = nullptr;
TransportOwner* owner = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static wxInitializer initializer;
    if (!initializer.IsOk())
        std::abort();
    delete wxLog::SetActiveTarget(new SilentLog);
    application = new DefaultsApplication;
    owner = new TransportOwner;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
    MemoryTransport transport(application, data + 1, size - 1, piece);
    transport.setOwner(owner);
    // Each frame takes at least its 8 header bytes, so this ends.
    for (;;) {
        uint8_t* m = transport.readMsg();
        if (!m)
            break;
        uint64_t length = msg::totalLength(m);
        if (length < msg::HeaderSize || length > Transport::MaxFrameSize)
            std::abort();
        // Touch every byte the header claims: ASan catches a short block.
        volatile uint8_t sink = 0;
        for (uint64_t i = 0; i < length; ++i)
            sink = sink ^ m[i];
        (void)sink;
        msg::release(m);
    }
    transport.close();
    return 0;
}
