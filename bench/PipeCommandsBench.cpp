// The pipe's report commands on a loaded service: the real program in its
// service shape (started through the service registry) with 50 simulated
// servers of 16 devices each, 800 devices in all. "LIST", "GET CLIENT
// STATE" and "DEVICE INFO" round trips on one persistent pipe connection and
// through the control switch (`zrui -t`, a process per request), each beside
// the bare round trip of "VERSION" on the same path; and "USE" to "OK" (bound
// and enumerated by the stand-in driver) with "STOP USING" after it, beside
// the simulated server's own bind round trip on a raw connection. And the
// control switch with no service at all, beside the program's bare start.
//
// The control switch's yardsticks: a minimal C client of the same pipe
// (bench_minimal_pipe_client, sending the same request) against the running
// service, and with nothing running that client's start and failed connect
// and /bin/true. "GET CLIENT STATE" beside a bare tinyxml2 print of the same
// document.
//
// Latency figures: counters median_us and p99_us over the iterations; for
// whole processes also the median of their CPU time, cpu_median_us. Peak
// memory is measured outside (a child's peak resident set as the kernel
// reports it includes that of the benchmark that started it).

#include "SimHub.h"
#include "FrameCodec.h"
#include "SimMessage.h"
#include "SimServer.h"
#include "SimUsbBus.h"
#include "platform/DriverPrograms.h"
#include "platform/MessagePipe.h"
#include "tests/pipe/PipeTestSupport.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <tinyxml2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServers = 50;
constexpr int kDevicesPerServer = 16;
constexpr int kDevices = kServers * kDevicesPerServer;

std::string binaryDir()
{
    if (const char* given = std::getenv("ZR_BINARY_DIR"); given && *given)
        return given;
    char path[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    // <build>/bench/bench_PipeCommandsBench
    return self.substr(0, self.rfind('/', self.rfind('/') - 1));
}

std::string hostName(int server)
{
    char name[16];
    std::snprintf(name, sizeof(name), "hub%02d", server);
    return name;
}

struct Servers {
    std::vector<std::unique_ptr<simserver::SimServer>> servers;
    std::vector<std::unique_ptr<simserver::SimHub>> hubs;
    std::vector<std::unique_ptr<simserver::SimUsbBus>> buses;

    Servers()
    {
        for (int s = 0; s < kServers; ++s) {
            auto server = std::make_unique<simserver::SimServer>();
            server->setKeepMessages(false);
            simserver::HubIdentity identity;
            identity.name = "Bench Hub " + std::to_string(s);
            identity.hostname = hostName(s);
            identity.serial = "BENCH-" + std::to_string(s);
            identity.uuid[15] = static_cast<uint8_t>(s);
            auto hub = std::make_unique<simserver::SimHub>(*server, identity);
            auto bus = std::make_unique<simserver::SimUsbBus>();
            for (int d = 1; d <= kDevicesPerServer; ++d) {
                simserver::UsbIdentity usb;
                usb.idProduct = static_cast<uint16_t>(0x5600 + d);
                bus->addDevice(static_cast<uint32_t>(d), usb);
                simserver::SimDevice device;
                device.idVendor = 0x1234;
                device.idProduct = static_cast<uint16_t>(0x5600 + d);
                device.vendor = "Bench";
                device.product = "Widget " + std::to_string(d);
                device.serial = "SN" + std::to_string(s) + "-" + std::to_string(d);
                device.address = static_cast<uint32_t>(d);
                device.numConfigurations = 1;
                device.numInterfaces = 1;
                hub->addDevice(device);
            }
            bus->attach(*server);
            server->start();
            servers.push_back(std::move(server));
            hubs.push_back(std::move(hub));
            buses.push_back(std::move(bus));
        }
    }
    ~Servers()
    {
        for (auto& server : servers)
            server->stop();
    }
};

// The service with its own platform root, configuration and log.
class Service {
public:
    explicit Service(const Servers& servers) : bin(binaryDir())
    {
        ::setenv("ZR_PLATFORM_ROOT", dir.file("platform").c_str(), 1);
        ::setenv("ZR_SYSTEM_LOG_FILE", dir.file("system.log").c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::string hubs;
        for (const auto& server : servers.servers)
            hubs += (hubs.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(server->port());
        std::ofstream(dir.file("zrui.ini")) << "[General]\nAutoFind=0\n[Settings]\nManualHubs=" << hubs << "\n";
        tool({"create", "zrclient", "--display", "Bench", "--start", "demand", "--", bin + "/zrui", "-n", "-e",
              "--config=" + dir.file("zrui.ini"), "--log=" + dir.file("zrui.log")});
        tool({"start", "zrclient", "--wait", "20"});
    }
    ~Service()
    {
        tool({"stop", "zrclient", "--wait", "20"});
        tool({"delete", "zrclient"});
        platform::stopStandInDriver(true);
    }

    std::string pipePath() const { return dir.file("platform") + "/pipe/zrclient"; }
    testing_support::ProcessResult zrui(const std::string& request) const
    {
        return testing_support::runProcess({bin + "/zrui", "-t", request});
    }

private:
    void tool(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {bin + "/zr-service"};
        argv.insert(argv.end(), args.begin(), args.end());
        testing_support::runProcess(argv);
    }

    testing_support::TempDir dir;
    std::string bin;
};

Servers* servers = nullptr;
Service* service = nullptr;
int connection = -1;

std::string exchange(const std::string& request)
{
    return pipe_test::rawExchange(connection, request);
}

size_t countOf(const std::string& text, const std::string& fragment)
{
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

void report(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

template <class Call>
void timed(benchmark::State& state, Call call)
{
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        size_t bytes = call();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(bytes);
    }
    report(state, samples);
}

// CPU seconds the process at the pipe's other end has used, all its
// threads; negative when they cannot be read.
double peerCpuSeconds()
{
    struct ucred peer = {};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return -1;
    std::ifstream stat("/proc/" + std::to_string(peer.pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return -1;
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The latency, and the service's CPU per request (service_cpu_us): on a
// loaded machine the latency waits for the core too, the CPU does not.
void persistent(benchmark::State& state, const std::string& request)
{
    state.counters["reply_bytes"] = static_cast<double>(exchange(request).size());
    const double cpuBefore = peerCpuSeconds();
    timed(state, [&] { return exchange(request).size(); });
    const double cpuAfter = peerCpuSeconds();
    if (cpuBefore >= 0 && cpuAfter >= 0 && state.iterations() > 0)
        state.counters["service_cpu_us"] = (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(state.iterations());
}

// One whole process, its output thrown away: the user and system time it
// used, in microseconds; negative when it could not be started.
double runWhole(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0)
            environment.push_back(entry);
    }
    for (const auto& entry : env)
        environment.push_back(entry.first + "=" + entry.second);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return -1;
    const auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Whole processes in a row: their wall times, and the median of their CPU
// times as cpu_median_us.
void processRuns(benchmark::State& state, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {})
{
    bool started = true;
    std::vector<double> cpu;
    timed(state, [&] {
        const double used = runWhole(args, env);
        started = started && used >= 0;
        cpu.push_back(used);
        return size_t(0);
    });
    if (!started) {
        state.SkipWithError(("cannot start " + args.front()).c_str());
        return;
    }
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_median_us"] = cpu[cpu.size() / 2];
}

std::string minimalClient()
{
    return binaryDir() + "/bench/bench_minimal_pipe_client";
}

void controlSwitch(benchmark::State& state, const std::string& request)
{
    processRuns(state, {binaryDir() + "/zrui", "-t", request});
}

void BM_Persistent_Version(benchmark::State& state)
{
    persistent(state, "VERSION");
}
void BM_Persistent_List(benchmark::State& state)
{
    persistent(state, "LIST");
}
void BM_Persistent_ClientState(benchmark::State& state)
{
    persistent(state, "GET CLIENT STATE");
}
void BM_Persistent_DeviceInfo(benchmark::State& state)
{
    persistent(state, "DEVICE INFO,hub37.9");
}
void BM_ControlSwitch_Version(benchmark::State& state)
{
    controlSwitch(state, "VERSION");
}
void BM_Bare_MinimalClient_Version(benchmark::State& state)
{
    processRuns(state, {minimalClient(), "VERSION"});
}

// The same document as the service's last "GET CLIENT STATE", printed by
// tinyxml2 from a parsed document: the floor of producing that text. The
// document is parsed once, and its print is checked to be the reply byte for
// byte, so that the floor is of the same text.
void BM_Bare_TinyXml2Print_ClientState(benchmark::State& state)
{
    const std::string document = exchange("GET CLIENT STATE");
    tinyxml2::XMLDocument parsed;
    if (parsed.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS) {
        state.SkipWithError("the client state is no XML document");
        return;
    }
    tinyxml2::XMLPrinter check(nullptr, false);
    parsed.Print(&check);
    if (std::string(check.CStr(), static_cast<size_t>(check.CStrSize() - 1)) != document) {
        state.SkipWithError("tinyxml2's print of the client state is not the reply");
        return;
    }
    state.counters["reply_bytes"] = static_cast<double>(document.size());
    timed(state, [&] {
        tinyxml2::XMLPrinter printer(nullptr, false);
        parsed.Print(&printer);
        return static_cast<size_t>(printer.CStrSize());
    });
}
void BM_ControlSwitch_List(benchmark::State& state)
{
    controlSwitch(state, "LIST");
}
void BM_ControlSwitch_ClientState(benchmark::State& state)
{
    controlSwitch(state, "GET CLIENT STATE");
}
void BM_ControlSwitch_DeviceInfo(benchmark::State& state)
{
    controlSwitch(state, "DEVICE INFO,hub37.9");
}

// The control switch with nothing listening: the client does not wait for a
// pipe that is not there. Beside it the program's start into its engine
// (the usage text, no pipe), which every other one-shot path pays. A
// platform root of its own holds no service.
void nothingRunning(benchmark::State& state, const std::vector<std::string>& argv)
{
    testing_support::TempDir empty;
    const std::map<std::string, std::string> env = {{"ZR_PLATFORM_ROOT", empty.file("platform")},
                                                    {"ZR_SYSTEM_LOG_FILE", empty.file("system.log")}};
    processRuns(state, argv, env);
}
void BM_Bare_ProgramStart(benchmark::State& state)
{
    nothingRunning(state, {binaryDir() + "/zrui", "-h"});
}
void BM_ControlSwitch_NothingRunning(benchmark::State& state)
{
    nothingRunning(state, {binaryDir() + "/zrui", "-t", "LIST"});
}
// A /bin/true-class start plus the failed connect: the minimal client with
// no pipe there; and /bin/true itself.
void BM_Bare_MinimalClient_NothingRunning(benchmark::State& state)
{
    nothingRunning(state, {minimalClient(), "LIST"});
}
void BM_Bare_True(benchmark::State& state)
{
    nothingRunning(state, {"/bin/true"});
}

// "USE" to "OK": the bind, the driver's enumeration through the stand-in
// and the server's new announcement; "STOP USING" after it is not timed.
void BM_Persistent_UseToOk(benchmark::State& state)
{
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        std::string reply = exchange("USE,hub05.3");
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        state.PauseTiming();
        exchange("STOP USING,hub05.3");
        // A skipped run must end with its timer paused: resuming it aborts.
        if (reply != "OK") {
            state.SkipWithError(("USE answered " + reply).c_str());
            break;
        }
        state.ResumeTiming();
    }
    report(state, samples);
}

// The bare bind round trip: a raw connection to a simulated server of its
// own sends the bind message and reads until the bind answer has arrived.
void BM_Bare_BindRoundTrip(benchmark::State& state)
{
    constexpr uint8_t kBindMessage = 25;
    constexpr uint8_t kBindAnswerMessage = 39;
    simserver::SimServer server;
    server.setKeepMessages(false);
    simserver::SimHub hub(server);
    simserver::SimDevice device;
    device.address = 3;
    hub.addDevice(device);
    server.start();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        state.SkipWithError("no connection to the simulated server");
        ::close(fd);
        return;
    }
    const std::vector<uint8_t> frame = simserver::FrameCodec::build(simserver::SimMessage(kBindMessage, {}, 3).encode(),
                                                                    simserver::Compression::Never);
    std::vector<double> samples;
    std::vector<uint8_t> buffer(1 << 16);
    for (auto _ : state) {
        auto start = Clock::now();
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            break;
        simserver::FrameParser parser;
        bool answered = false;
        while (!answered) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            parser.feed(buffer.data(), static_cast<size_t>(n));
            simserver::Frame got;
            while (parser.next(got))
                answered = answered || (!got.message.empty() && got.message[0] == kBindAnswerMessage);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!answered) {
            state.SkipWithError("the simulated server gave no bind answer");
            break;
        }
    }
    ::close(fd);
    server.stop();
    report(state, samples);
}

BENCHMARK(BM_Bare_BindRoundTrip)->Iterations(200);
BENCHMARK(BM_Persistent_Version)->Iterations(2000);
BENCHMARK(BM_Persistent_List)->Iterations(300);
BENCHMARK(BM_Persistent_ClientState)->Iterations(300);
BENCHMARK(BM_Bare_TinyXml2Print_ClientState)->Iterations(300);
BENCHMARK(BM_Persistent_DeviceInfo)->Iterations(2000);
BENCHMARK(BM_ControlSwitch_Version)->Iterations(30);
BENCHMARK(BM_Bare_MinimalClient_Version)->Iterations(30);
BENCHMARK(BM_ControlSwitch_List)->Iterations(30);
BENCHMARK(BM_ControlSwitch_ClientState)->Iterations(30);
BENCHMARK(BM_ControlSwitch_DeviceInfo)->Iterations(30);
BENCHMARK(BM_Persistent_UseToOk)->Iterations(20);
BENCHMARK(BM_Bare_ProgramStart)->Iterations(30);
BENCHMARK(BM_ControlSwitch_NothingRunning)->Iterations(30);
BENCHMARK(BM_Bare_MinimalClient_NothingRunning)->Iterations(30);
BENCHMARK(BM_Bare_True)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Servers all;
    Service running(all);
    servers = &all;
    service = &running;
    // The service reports running before its engine has opened the pipe.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while ((connection = pipe_test::rawConnect(running.pipePath())) < 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (connection < 0) {
        std::fprintf(stderr, "the service's pipe does not answer at %s\n", running.pipePath().c_str());
        return 1;
    }
    // Every server logged in and every device announced.
    size_t listed = 0;
    while (Clock::now() < deadline && (listed = countOf(exchange("LIST"), "-->")) < static_cast<size_t>(kDevices))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (listed < static_cast<size_t>(kDevices)) {
        std::fprintf(stderr, "the service lists %zu of %d devices\n", listed, kDevices);
        return 1;
    }
    // The first use loads the driver link and installs the stand-in driver;
    // the timed ones find it running.
    if (exchange("USE,hub05.3") != "OK" || exchange("STOP USING,hub05.3") != "OK")
        std::fprintf(stderr, "the first use of hub05.3 did not succeed\n");
    benchmark::RunSpecifiedBenchmarks();
    ::close(connection);
    benchmark::Shutdown();
    return 0;
}
