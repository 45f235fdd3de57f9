// Throughput of the framed transport over loopback TCP against the simulated
// server (echo mode), next to a bare send/recv loop moving the same frames
// over the same kind of connection. A writer thread streams messages while
// the benchmark thread reads them back, so the figures measure the per-message
// cost of framing, copying and compression rather than round-trip latency.

#include "contract/Application.h"
#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "core/transport/TCPTransport.h"
#include "tests/peers/usbserver/SimRelay.h"
#include "tests/peers/usbserver/SimServer.h"
#include "tests/support/contract/DefaultsApplication.h"
#include "tests/support/TestCertificates.h"

#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using testing_support::DefaultsApplication;

std::vector<uint8_t> messageBytes(size_t total, bool compressible)
{
    std::vector<uint8_t> m(total);
    std::mt19937 random(5);
    for (size_t i = 0; i < total; ++i)
        m[i] = compressible ? static_cast<uint8_t>("bulk-transfer-"[i % 14]) : static_cast<uint8_t>(random());
    m[0] = MSG_BULK_INTERRUPT;
    msg::setPayloadLength(m.data(), static_cast<uint32_t>(total - msg::HeaderSize));
    return m;
}

simserver::SimServer& echoServer()
{
    static simserver::SimServer* server = [] {
        auto* s = new simserver::SimServer;
        s->setEcho(true);
        s->setKeepRawBytes(false);
        if (!s->start())
            std::abort();
        return s;
    }();
    return *server;
}

void setRates(benchmark::State& state, size_t bytesPerMessage)
{
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerMessage));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytesPerMessage) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Streams messages through a transport connected to the echoing peer at
// `port`: a writer thread sends them while the benchmark thread reads each
// echo back.
void measureTransport(benchmark::State& state, Application& app, uint16_t port, bool useTls)
{
    const auto total = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> templateMessage = messageBytes(total, state.range(1) != 0);
    TransportOwner owner;
    TCPTransport transport(-1, &app, "127.0.0.1", port, useTls);
    transport.setOwner(&owner);
    if (!transport.connect().IsEmpty()) {
        state.SkipWithError(useTls ? "TLS connect failed" : "connect failed");
        return;
    }
    const int64_t count = static_cast<int64_t>(state.max_iterations);
    std::thread writer([&] {
        uint8_t* frame = nullptr;
        uint32_t frameSize = 0;
        for (int64_t i = 0; i < count; ++i) {
            auto* m = static_cast<uint8_t*>(std::malloc(total));
            std::memcpy(m, templateMessage.data(), total);
            if (!transport.sendMsg(m, frame, frameSize)) {
                std::free(m);
                break;
            }
        }
        std::free(frame);
    });
    for (auto _ : state) {
        uint8_t* m = transport.readMsg();
        if (!m) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(m[total - 1]);
        std::free(m);
    }
    transport.shutdown();
    writer.join();
    transport.close();
    setRates(state, total);
}

void BM_Transport(benchmark::State& state)
{
    DefaultsApplication app;
    measureTransport(state, app, echoServer().port(), false);
}

int connectLoopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The same frames (8-byte header and the message, uncompressed) with one
// send per frame and one recv per frame: the floor that the transport is
// measured against.
void BM_BareLoop(benchmark::State& state)
{
    const auto total = static_cast<size_t>(state.range(0));
    const bool compressible = state.range(1) != 0;
    std::vector<uint8_t> frame(8);
    msg::writeLe32(frame.data(), 0);
    msg::writeLe32(frame.data() + 4, static_cast<uint32_t>(total));
    std::vector<uint8_t> body = messageBytes(total, compressible);
    frame.insert(frame.end(), body.begin(), body.end());
    int fd = connectLoopback(echoServer().port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const int64_t count = static_cast<int64_t>(state.max_iterations);
    std::thread writer([&] {
        for (int64_t i = 0; i < count; ++i) {
            size_t done = 0;
            while (done < frame.size()) {
                ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += static_cast<size_t>(n);
            }
        }
    });
    std::vector<uint8_t> in(frame.size());
    for (auto _ : state) {
        ssize_t n = ::recv(fd, in.data(), in.size(), MSG_WAITALL);
        if (n != static_cast<ssize_t>(in.size())) {
            state.SkipWithError("recv failed");
            break;
        }
        benchmark::DoNotOptimize(in[in.size() - 1]);
    }
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    setRates(state, total);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : {64, 1024, 16 * 1024, 64 * 1024})
        for (int64_t compressible : {1, 0})
            b->Args({size, compressible});
    b->ArgNames({"bytes", "compressible"});
    b->UseRealTime();
}

// TLS: the same stream over a TLS transport, through the simulated server's
// TLS relay (one thread that decrypts, hands the bytes to the echoing server
// and encrypts the echo), so the figure includes the relay's own TLS work.
class TlsApplication : public DefaultsApplication {
public:
    explicit TlsApplication(const std::string& caFile) : caFile(wxString::FromUTF8(caFile.c_str())) { }
    using DefaultsApplication::configReadString;
    wxString configReadString(const wxString& key, const wxString& def) override
    {
        return key == cfg::SSLCAFile.path ? caFile : def;
    }

private:
    wxString caFile;
};

simserver::SimRelay* tlsEchoRelay(const testing_support::TestCertificates& certificates)
{
    static simserver::SimRelay* relay = [&] {
        auto* r = new simserver::SimRelay(echoServer().port());
        if (!r->useTls({certificates.serverCertificate, certificates.serverKey, ""}) || !r->listen())
            std::abort();
        return r;
    }();
    return relay;
}

void BM_TlsTransport(benchmark::State& state)
{
    const testing_support::TestCertificates* certificates = testing_support::TestCertificates::get();
    if (!certificates) {
        state.SkipWithError("no test certificates (openssl)");
        return;
    }
    TlsApplication app(certificates->caFile);
    measureTransport(state, app, tlsEchoRelay(*certificates)->port(), true);
}

BENCHMARK(BM_Transport)->Apply(sizes);
BENCHMARK(BM_BareLoop)->Apply(sizes);
BENCHMARK(BM_TlsTransport)->Apply(sizes);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
