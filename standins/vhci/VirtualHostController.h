#pragma once
// The virtual host controller: the driver's end of the channel. It answers
// the client's hub login and logout, takes bind answers (a new device at the
// local address the client chose) and unbinds, enumerates each bound device
// with real control transfers through the client, and issues bulk transfers
// when told to on the control socket. Messages for the client wait in a queue
// until the client has a read request pending; a message larger than that
// request's buffer completes it with 1784 and the size needed, and stays.

#include "BoundDevice.h"
#include "VhciMessage.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vhci {

struct Completion {
    int client = -1;
    uint32_t id = 0;
    uint32_t status = 0;
    uint32_t information = 0;
    Bytes data;
};

class VirtualHostController {
public:
    using CompletionSink = std::function<void(Completion&&)>;

    VirtualHostController(std::string name, uint8_t loginVersion);
    void setCompletionSink(CompletionSink sink) { complete = std::move(sink); }

    // The channel (one request per call; each is completed through the sink).
    void channelOpened(int client);
    void channelClosed(int client);
    void writeRequest(int client, uint32_t id, Bytes message);
    void readRequest(int client, uint32_t id, uint32_t capacity);
    void otherRequest(int client, uint32_t id, uint32_t code);
    void cancelRequest(int client, uint32_t id);

    // The control socket.
    std::string statusReport() const;
    std::string journalReport() const;
    void clearJournal() { journal.clear(); }
    bool issueBulk(uint8_t local, uint8_t endpoint, uint32_t length, uint32_t count, std::string* error);
    bool startStream(uint8_t local, uint8_t endpoint, uint32_t length, uint32_t outstanding, uint64_t total,
                     std::string* error);
    std::string statsReport() const;
    std::string resultsReport() const;
    uint64_t finishedTransfers() const { return stats.completed + stats.failed; }
    void emit(uint8_t type, uint32_t address, const Bytes& payload);
    bool requestUnbind(uint8_t local);
    void setLoginVersion(uint8_t version) { loginVersion = version; }
    void setLoginAnswered(bool answered) { answerLogin = answered; }
    void failNext(bool reads, uint32_t error, uint32_t count);

    // Whether the status changed since the last call.
    bool takeStatusChange();

private:
    enum class TransferKind { Enumeration, Bulk };
    struct Transfer {
        TransferKind kind;
        uint8_t local;
        uint8_t endpoint;
        uint32_t length;
    };
    struct PendingRead {
        int client;
        uint32_t id;
        uint32_t capacity;
    };
    struct JournalEntry {
        uint64_t sequence;
        uint8_t type;
        uint32_t address;
        size_t length;
        std::string note;
    };
    struct BulkResult {
        uint32_t id;
        int32_t status;
        uint32_t actual;
        uint32_t checksum;
    };
    struct Stats {
        uint64_t issued = 0;
        uint64_t completed = 0;
        uint64_t failed = 0;
        uint64_t bytesIn = 0;
        uint64_t bytesOut = 0;
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point last;
    };
    struct Stream {
        bool active = false;
        uint8_t local = 0;
        uint8_t endpoint = 0;
        uint32_t length = 0;
        uint32_t outstanding = 0;
        uint64_t remaining = 0;
    };
    using Handler = void (VirtualHostController::*)(const Bytes&, std::string*);

    void handleMessage(const Bytes& message, std::string* note);
    void handleLogin(const Bytes& message, std::string* note);
    void handleLogout(const Bytes& message, std::string* note);
    void handleDeviceUnbind(const Bytes& message, std::string* note);
    void handleBindAck(const Bytes& message, std::string* note);
    void handleCtrlAck(const Bytes& message, std::string* note);
    void handleBulkAck(const Bytes& message, std::string* note);
    void handleDebugLevel(const Bytes& message, std::string* note);
    void handleDriverCommand(const Bytes& message, std::string* note);

    void queueForClient(Bytes message);
    void deliver();
    void resetLink();
    void dropDevice(uint8_t local);
    void advanceEnumeration(BoundDevice& device);
    uint32_t sendTransfer(uint8_t type, uint8_t local, const Transfer& transfer, Bytes payload);
    bool takeTransfer(const Bytes& message, Transfer* transfer, uint32_t* id);
    void issueOneBulk(uint8_t local, uint8_t endpoint, uint32_t length);
    void finishBulk(uint32_t id, const Transfer& transfer, int32_t status, const uint8_t* data, uint32_t actual);
    void topUpStream();
    void record(const Bytes& message, const std::string& note);
    void recordRead(const std::string& note);

    std::string name;
    uint8_t loginVersion;
    bool answerLogin = true;
    CompletionSink complete;
    int activeClient = -1;
    bool loggedIn = false;
    int debugLevel = -1;
    std::string debugText;
    std::string lastCommand;
    std::deque<Bytes> toClient;
    std::deque<PendingRead> reads;
    std::map<uint8_t, std::unique_ptr<BoundDevice>> devices;
    std::map<uint32_t, Transfer> transfers;
    uint32_t nextTransferId = 1;
    uint32_t failReads = 0;
    uint32_t failReadsError = 0;
    uint32_t failWrites = 0;
    uint32_t failWritesError = 0;
    std::deque<JournalEntry> journal;
    uint64_t journalSequence = 0;
    std::deque<BulkResult> results;
    Stats stats;
    Stream stream;
    bool statusChanged = true;
};

} // namespace vhci
