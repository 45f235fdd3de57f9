#pragma once
// A one-request-at-a-time HTTP responder on 127.0.0.1 for the tests of the
// client's HTTP requests: it answers every request with the reply the test
// set (status line, headers and body as given), or, when told to stay
// silent, accepts the connection and never answers. Its thread is joined by
// stop() or the destructor.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LoopbackHttpServer {
public:
    LoopbackHttpServer() = default;
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Listens on a free port; false when no socket could be had.
    bool start();
    void stop();
    uint16_t port() const { return listenPort; }
    // "http://127.0.0.1:<port><path>".
    std::string url(const std::string& path) const;

    // A "200 OK" reply carrying `body`.
    void replyWithBody(const std::string& body);
    // Holds every connection open without a byte of answer.
    void staySilent();
    // The request lines received so far (the first line of each request).
    std::vector<std::string> requests() const;

private:
    void serve();
    void answer(int connection);

    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    uint16_t listenPort = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::string reply;
    bool silent = false;
    std::vector<std::string> received;
    std::vector<int> heldOpen;
};

} // namespace testing_support
