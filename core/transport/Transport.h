#pragma once
// The byte channel of one server connection: turns messages into frames on
// the wire (8-byte frame header, LZ4 above the compression limit) and back.
// Concrete transports supply the socket operations; TCPTransport is the only
// one (plain TCP, or TLS on top of it).
//
// Threads: readMsg runs only on the owner's RX thread and sendMsg only on its
// TX thread; they share no buffer, so no lock is taken. shutdown may run on a
// third thread while both are blocked and must make them return.

#include "core/transport/TransportOwner.h"
#include "core/wire/Message.h"

#include <wx/object.h>
#include <wx/string.h>

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

class Application;

class Transport : public wxObject {
public:
    using TransportId = std::array<uint8_t, 16>;

    // Size fields of a frame never exceed the largest message.
    static constexpr uint32_t MaxFrameSize = msg::MaxMessageSize;
    static constexpr size_t FrameHeaderSize = 8;

    Transport(Application* application, const wxString& host, int port, bool ssl,
              const TransportId& transportId = TransportId{});
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Called once by the owning connection before any other use.
    void setOwner(TransportOwner* connection) { owner = connection; }

    const wxString& getHost() const { return host; }
    int getPort() const { return port; }
    bool isSSL() const { return ssl; }
    const TransportId& getTransportId() const { return transportId; }
    uint32_t getCompressionLimit() const { return static_cast<uint32_t>(compressionLimit); }

    // Numeric text of the peer's address; empty when unknown.
    wxString getPeerAddressString();

    // The next message as a new malloc'd block owned by the caller, or null when
    // none can be delivered (failure, peer closed, stop requested).
    uint8_t* readMsg();
    // Whether the read-ahead already holds the next whole frame, so that the
    // next readMsg returns without waiting for the socket. RX thread only.
    bool holdsWholeFrame() const;
    // Sends one message. True: the whole frame went out and the message has been
    // freed. False: the message still belongs to the caller. frameBuffer and
    // frameBufferSize are the caller's reusable frame buffer (malloc'd, grown
    // here as needed, freed by the caller).
    bool sendMsg(uint8_t* message, uint8_t*& frameBuffer, uint32_t& frameBufferSize);
    // Releases the TLS state and the scratch buffers, after the threads ended.
    void close();

    virtual bool isClosed() = 0;
    virtual wxString connect() = 0;
    virtual void shutdown() = 0;
    virtual wxString getSSLPeerInfo() = 0;
    virtual void freeSSL() = 0;
    virtual int getLastError(int result) = 0;
    virtual int recv(uint8_t* buffer, int length) = 0;
    virtual int sslRead(uint8_t* buffer, int length) = 0;
    virtual int send(const uint8_t* buffer, int length) = 0;
    virtual int sslWrite(const uint8_t* buffer, int length) = 0;
    virtual int getPeerName(sockaddr* address, socklen_t* length) = 0;

    // Reads shorter than this go through a read-ahead buffer; longer ones
    // land straight in place.
    static constexpr uint32_t ReadAheadSize = 65536;
    // Scratch buffers larger than this are let go once the message that
    // needed them has passed.
    static constexpr uint32_t ScratchKeepSize = 256 * 1024;

protected:
    // A receive that returns whatever has arrived (waiting only for the first
    // byte), with recv's results. A transport whose recv already does so may
    // keep this default.
    virtual int recvSome(uint8_t* buffer, int length);

    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

    // Which half of a frame a read was for; it picks the failure line.
    enum class ReadPart { Header, Body };
    enum class ReadResult { Complete, Stopped, Failed };

    int compressionLimit;
    // Receives compressed frame bodies larger than the read-ahead; a plain
    // body goes straight into the message block that readMsg returns, and a
    // compressed one is decoded straight into it (from the read-ahead when
    // it fits there). A message to send is compressed straight into the
    // sending thread's frame buffer.
    Buffer readBuffer;
    int32_t readBufferSize = 0;
    wxString host;
    int port;
    bool ssl;
    TransportOwner* owner = nullptr;
    Application* application;
    TransportId transportId;
    // Bytes received ahead of the frame being read (RX thread only).
    Buffer aheadBuffer;
    uint32_t aheadCapacity = 0;
    uint32_t aheadStart = 0;
    uint32_t aheadEnd = 0;

private:
    bool stopRequested() const;
    int ownerId() const;
    ReadResult readFully(uint8_t* buffer, uint32_t length, ReadPart part);
    int readStep(uint8_t* buffer, uint32_t want);
    uint32_t takeAhead(uint8_t* buffer, uint32_t length);
    void logReadFailure(int result, ReadPart part);
    void logWriteFailure(int result);
    bool writeFully(const uint8_t* buffer, uint32_t length);
    // Reads `size` bytes into the block, growing it as they arrive.
    ReadResult readGrowing(Buffer& block, uint32_t& capacity, uint32_t size);
    void shrinkScratch();
    uint8_t* readPlainBody(uint32_t size);
    uint8_t* readCompressedBody(uint32_t compressedSize, uint32_t uncompressedSize);
    uint8_t* decodeBody(const uint8_t* body, uint32_t compressedSize, uint32_t uncompressedSize);
    bool haveAheadBuffer();
    // Makes the read-ahead hold the stream's next `length` bytes (at most
    // ReadAheadSize) from aheadStart on, receiving what is missing.
    ReadResult fillAhead(uint32_t length);
    static bool isWholeMessage(const uint8_t* decoded, uint32_t decodedSize);
    // Compresses into `body` (room for `length` bytes) a message above the
    // limit; its compressed size, 0 when it goes plain.
    uint32_t compressForSend(const uint8_t* message, uint32_t length, uint8_t* body) const;
    static bool growBuffer(Buffer& buffer, uint32_t& capacity, uint32_t needed);
    static bool growRawBuffer(uint8_t*& buffer, uint32_t& capacity, uint32_t needed);
};
