#pragma once
// A simulated USB server for tests and demonstrations: listens on a loopback
// port, accepts clients (each one a session with a reader thread), records
// every byte and every decoded message it receives, answers through a table
// of per-type handlers, and sends scripted, corrupt or sliced frames on
// request. It knows nothing of the client's code.
//
//   simserver::SimServer server;
//   server.start();                                   // port 0: any free port
//   server.setHandler(10, [](const SimMessage&) {      // answer every ping
//       return std::vector<SimMessage>{SimMessage(11)};
//   });
//   ... connect the client to 127.0.0.1:server.port() ...
//   simserver::Received r;
//   server.waitForMessage(25, std::chrono::seconds(2), &r);
//
// Every operation is thread-safe. Operations on "the session" act on the most
// recently accepted one. Handlers run on the session's reader thread; they may
// call any operation of the server, closing their own session included.

#include "FrameCodec.h"
#include "SimMessage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simserver {

struct Received {
    int session = 0;             // 1 for the first client accepted, and so on
    uint32_t compressedSize = 0; // as the frame header said
    uint32_t uncompressedSize = 0;
    std::vector<uint8_t> bytes; // the decoded message
    bool wellFormed = false;    // bytes decode as one message
    SimMessage message;         // valid when wellFormed
};

struct SendOptions {
    Compression compression = Compression::Auto;
    // Bytes per write when above 0 (with Nagle off, each goes out on its own),
    // and the pause between writes.
    size_t segmentSize = 0;
    std::chrono::microseconds segmentDelay{0};
};

using Handler = std::function<std::vector<SimMessage>(const SimMessage& request)>;

class SimServer {
public:
    SimServer();
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Listens on the address and port (0: a free port). False when it cannot.
    bool start(uint16_t port = 0, const std::string& bindAddress = "127.0.0.1");
    uint16_t port() const { return boundPort; }
    // Closes every session (abruptly) and the listener; joins every thread.
    void stop();

    // Scripting.
    void setHandler(uint8_t type, Handler handler);
    void clearHandler(uint8_t type);
    // How replies and send() frames are compressed by default.
    void setCompression(Compression mode, uint32_t limit = 384);
    // Echo mode: every byte received goes straight back, nothing is decoded
    // or recorded (throughput runs).
    void setEcho(bool on);
    // Whether raw bytes are kept (decoded messages always are).
    void setKeepRawBytes(bool on);
    // Whether decoded messages are kept for the record (default yes); long
    // runs turn it off so that memory stays flat. Handlers run either way.
    void setKeepMessages(bool on);

    // Sessions.
    bool waitForClient(std::chrono::milliseconds timeout);
    // Until `count` clients have been accepted since the start.
    bool waitForSessions(int count, std::chrono::milliseconds timeout);
    int sessionCount();
    // Whether the current session's peer has closed its side.
    bool peerClosed();
    // Whether the peer's FIN has reached this end, as the kernel sees it: for
    // ordering a close against other events seen from outside.
    bool peerFinArrived();
    bool waitForPeerClose(std::chrono::milliseconds timeout);
    // The same for the session accepted as the `index`-th (from 0), which a
    // client that has connected again since is no longer the current one.
    bool waitForSessionClose(int index, std::chrono::milliseconds timeout);

    // Sending on the current session; false when there is none or a write fails.
    bool send(const SimMessage& message);
    bool send(const SimMessage& message, const SendOptions& options);
    bool sendRaw(const std::vector<uint8_t>& bytes, const SendOptions& options = SendOptions());
    // Sends FIN and keeps reading until the peer closes too.
    void closeGracefully();
    // Resets the connection (SO_LINGER 0, then close): the peer sees a reset.
    void closeAbruptly();

    // Records.
    std::vector<Received> received();
    size_t receivedCount();
    std::vector<uint8_t> rawReceived();
    size_t rawReceivedSize();
    // The first decoded message of the type not yet taken by an earlier call.
    bool waitForMessage(uint8_t type, std::chrono::milliseconds timeout, Received* out = nullptr);
    bool waitForCount(size_t count, std::chrono::milliseconds timeout);
    bool waitForRawBytes(size_t count, std::chrono::milliseconds timeout);
    // Stream faults seen by the frame parser (oversized or undecodable frames).
    std::vector<std::string> errors();
    void clearRecords();

private:
    class Session;

    void acceptLoop();
    void onBytes(Session& session, const uint8_t* data, size_t size);
    void onPeerClosed(Session& session);
    void onFrame(Session& session, Frame& frame);
    std::shared_ptr<Session> current();
    bool write(Session& session, const std::vector<uint8_t>& bytes, const SendOptions& options);
    void reply(Session& session, const std::vector<SimMessage>& replies);
    SendOptions defaultOptions();

    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    uint16_t boundPort = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    std::mutex sessionsMutex;
    std::vector<std::shared_ptr<Session>> sessions;

    std::mutex handlersMutex;
    std::vector<Handler> handlers; // indexed by type
    Compression compression = Compression::Auto;
    uint32_t compressionLimit = 384;
    std::atomic<bool> echo{false};
    std::atomic<bool> keepRaw{true};
    std::atomic<bool> keepMessages{true};

    std::mutex recordsMutex;
    std::condition_variable recordsChanged;
    std::vector<Received> messages;
    std::vector<bool> taken;
    std::vector<uint8_t> raw;
    std::vector<std::string> faults;
    int accepted = 0;
};

} // namespace simserver
