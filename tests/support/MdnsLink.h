#pragma once
// The multicast DNS responder peer as a child process (optionally inside a
// network namespace) and a pair of network namespaces joined by veth links:
// for the tests that find a server on a real link, in-process or through the
// real program, without touching the machine's own network.

#include "tests/support/TestSupport.h"
#include "tests/support/ThreadWaits.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mdns_test {

// Runs a command line through the shell, quietly; true when it succeeded.
inline bool run(const std::string& command)
{
    std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

// The responder program, started with the given arguments and ended (by its
// id) when the object goes. With a namespace name it runs inside it.
class Responder {
public:
    Responder(const testing_support::TempDir& dir, std::vector<std::string> args,
              const std::string& netns = std::string())
        : readyFile(dir.file("responder-" + std::to_string(++serial()) + ".ready")),
          queryLog(dir.file("responder-" + std::to_string(serial()) + ".queries"))
    {
        std::vector<std::string> argv = {testing_support::peerPath("mdns/mdns_responder"),
                                         "--ready-file",
                                         readyFile,
                                         "--query-log",
                                         queryLog,
                                         "--lifetime",
                                         "30"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        std::string nsPath = netns.empty() ? std::string() : "/run/netns/" + netns;
        pid = ::fork();
        if (pid == 0) {
            if (!nsPath.empty()) {
                int fd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                    ::_exit(126);
            }
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
    }
    ~Responder()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Waits for the responder to listen; its port, or 0 when it did not start.
    uint16_t waitReady(std::chrono::milliseconds timeout = testing_support::kWaitLimit)
    {
        bool ended = false;
        testing_support::waitUntil(
            [&] {
                std::ifstream in(readyFile);
                unsigned port = 0;
                if (in >> port) {
                    listening = static_cast<uint16_t>(port);
                    return true;
                }
                ended = pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid;
                return ended;
            },
            timeout);
        if (ended)
            pid = -1;
        return ended ? 0 : listening;
    }

    // Every query received so far: its source and its bytes.
    struct Query {
        std::string source;
        std::vector<uint8_t> bytes;
    };
    std::vector<Query> queries() const
    {
        std::vector<Query> out;
        for (Query& q : allQueries())
            if (!markers.count(q.source))
                out.push_back(std::move(q));
        return out;
    }

    // True once every query sent to the responder before the call has been
    // logged: a query of the test's own follows them into the responder's
    // socket, and its record is waited for. Only for checking that no
    // further query came; queries() leaves the marker out.
    bool drained(std::chrono::milliseconds limit = testing_support::kWaitLimit)
    {
        std::string source = sendMarker();
        if (source.empty())
            return false;
        markers.insert(source);
        return testing_support::waitUntil(
            [&] {
                std::vector<Query> logged = allQueries();
                return std::any_of(logged.begin(), logged.end(), [&](const Query& q) { return q.source == source; });
            },
            limit);
    }

private:
    // Every record of the log, the markers' too.
    std::vector<Query> allQueries() const
    {
        std::vector<Query> out;
        std::ifstream in(queryLog);
        std::string source, hex;
        while (in >> source >> hex) {
            Query q{source, {}};
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                q.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out.push_back(q);
        }
        return out;
    }

    // "marker.test", type A, from a socket of its own on 127.0.0.1; its
    // source as the log writes it, or "" when it could not be sent.
    std::string sendMarker() const
    {
        static const uint8_t query[] = {0x7e, 0x57, 0,   0,   0, 1,   0,   0,   0,   0, 0, 0, 6, 'm', 'a',
                                        'r',  'k',  'e', 'r', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
        if (listening == 0)
            return std::string();
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::string();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listening);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sockaddr_in own{};
        socklen_t ownLength = sizeof(own);
        bool sent = ::sendto(fd, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
                static_cast<ssize_t>(sizeof(query)) &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0;
        ::close(fd);
        return sent ? "127.0.0.1:" + std::to_string(ntohs(own.sin_port)) : std::string();
    }

    static int& serial()
    {
        static int n = 0;
        return n;
    }
    std::string readyFile;
    std::string queryLog;
    pid_t pid = -1;
    uint16_t listening = 0;
    std::set<std::string> markers;
};

// Two network namespaces, "client" and "responder", joined by one veth link
// per subnet (10.213.<n>.0/24: .1 on the responder's side, .2 on the
// client's). The calling (main) thread enters the client namespace, so the
// threads it starts afterwards enumerate, join and send there for real.
class NamespacePair {
public:
    explicit NamespacePair(unsigned links)
    {
        tag = std::to_string(::getpid());
        clientNs = "zrmdc" + tag;
        responderNs = "zrmdr" + tag;
        removeNamespaces();
        removeAbandonedNamespaces();
        ok = run("ip netns add " + clientNs) && run("ip netns add " + responderNs) &&
            run("ip -n " + clientNs + " link set lo up") && run("ip -n " + responderNs + " link set lo up");
        for (unsigned i = 1; ok && i <= links; ++i)
            ok = addLink(i, tag);
        // A route for the group, as every LAN host has through its default route.
        ok = ok && run("ip -n " + clientNs + " route add default dev zc" + tag + "x1") &&
            run("ip -n " + responderNs + " route add 224.0.0.0/4 dev zr" + tag + "x1");
        if (ok)
            ok = enterClient();
        if (!ok)
            failure = "cannot create network namespaces (needs root and iproute2)";
    }
    ~NamespacePair()
    {
        leaveClient();
        removeNamespaces();
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool ready() const { return ok; }
    const std::string& why() const { return failure; }
    const std::string& responderNamespace() const { return responderNs; }
    static std::string responderAddress(unsigned link) { return "10.213." + std::to_string(link) + ".1"; }
    static std::string clientAddress(unsigned link) { return "10.213." + std::to_string(link) + ".2"; }
    std::string clientLink(unsigned link) const { return "zc" + tag + "x" + std::to_string(link); }
    const std::string& clientNamespace() const { return clientNs; }
    // The responder's side of a link answers from ADDRESS/16 alone, outside
    // the client's subnet, as a server that fell back to a link-local address.
    bool answerFromOutsideTheSubnet(unsigned link, const std::string& address)
    {
        std::string r = "zr" + tag + "x" + std::to_string(link);
        return run("ip -n " + responderNs + " addr flush dev " + r) &&
            run("ip -n " + responderNs + " addr add " + address + "/16 dev " + r) &&
            run("ip -n " + responderNs + " route add 10.213." + std::to_string(link) + ".0/24 dev " + r + " src " +
                address) &&
            run("ip -n " + responderNs + " route replace 224.0.0.0/4 dev " + r);
    }

private:
    bool addLink(unsigned i, const std::string& tag)
    {
        std::string n = std::to_string(i);
        std::string c = "zc" + tag + "x" + n, r = "zr" + tag + "x" + n;
        return run("ip link add " + c + " netns " + clientNs + " type veth peer name " + r + " netns " + responderNs) &&
            run("ip -n " + clientNs + " addr add " + clientAddress(i) + "/24 dev " + c) &&
            run("ip -n " + responderNs + " addr add " + responderAddress(i) + "/24 dev " + r) &&
            run("ip -n " + clientNs + " link set " + c + " up") &&
            run("ip -n " + responderNs + " link set " + r + " up");
    }
    bool enterClient()
    {
        original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = ::open(("/run/netns/" + clientNs).c_str(), O_RDONLY | O_CLOEXEC);
        bool entered = original >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
        return entered;
    }
    void leaveClient()
    {
        if (original < 0)
            return;
        ::setns(original, CLONE_NEWNET);
        ::close(original);
        original = -1;
    }
    // Namespaces left by an earlier test process that died before its
    // clean-up (a crash, a sanitizer abort): ours by name, owner gone.
    static void removeAbandonedNamespaces()
    {
        DIR* dir = ::opendir("/run/netns");
        if (!dir)
            return;
        std::vector<std::string> abandoned;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() <= 5 || (name.rfind("zrmdc", 0) != 0 && name.rfind("zrmdr", 0) != 0))
                continue;
            std::string digits = name.substr(5);
            if (digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            pid_t owner = static_cast<pid_t>(std::stol(digits));
            if (::kill(owner, 0) != 0 && errno == ESRCH)
                abandoned.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : abandoned)
            run("ip netns del " + name);
    }
    void removeNamespaces()
    {
        run("ip netns del " + clientNs);
        run("ip netns del " + responderNs);
    }

    std::string tag;
    std::string clientNs;
    std::string responderNs;
    int original = -1;
    bool ok = false;
    std::string failure;
};

} // namespace mdns_test
