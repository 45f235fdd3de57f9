// A multicast DNS responder that plays one or more USB servers on a link.
//
// It answers browse queries (PTR questions for a service type under .local)
// the way a server's responder does for a legacy unicast query (RFC 6762
// section 6.7): a unicast reply to the query's source, with the query's id,
// the question repeated, a PTR answer and SRV, TXT and address records as
// additional records. Variants produce the partial and malformed answers that
// the client must survive.
//
// Usage:
//   mdns_responder [--multicast | --unicast ADDR] [--port N] [--join ADDR]...
//                  [--service TYPE]... [--server NAME,PORT[,A[,AAAA]]]...
//                  [--variant NAME] [--query-log FILE] [--ready-file FILE]
//                  [--lifetime SECONDS]
//
//   --multicast       listen on port 5353 (or --port) and join 224.0.0.251 on
//                     every --join interface address (default mode)
//   --unicast ADDR    listen on ADDR:--port (0 = any free port) without
//                     joining the group: the loopback form for unit tests
//   --server          one server to announce; A is a dotted address, "auto"
//                     (the address the query arrived on, the default) or "-"
//                     (no A record); AAAA is optional
//   --variant         normal, no-srv, short-srv, aaaa-first, wrong-id,
//                     two-questions, bad-question, truncated, txt-overrun,
//                     pointer-loop, foreign-between, silent
//   --query-log       appends "<source> <hex bytes>" per query received
//   --ready-file      written with the bound port once the socket listens
//   --lifetime        the program ends by itself after this many seconds
//                     (default 20), or at SIGTERM/SIGINT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int)
{
    stopSignal = 1;
}

// ---- DNS wire encoding ------------------------------------------------------

constexpr uint16_t kPtr = 12, kTxt = 16, kA = 1, kAaaa = 28, kSrv = 33, kNsec = 47, kAny = 255;
constexpr uint16_t kClassIn = 1;

class Writer {
public:
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void patch16(size_t at, uint16_t v)
    {
        bytes[at] = static_cast<uint8_t>(v >> 8);
        bytes[at + 1] = static_cast<uint8_t>(v);
    }
    // A dotted name with suffix compression: every suffix written once is
    // remembered, and a later name ending in it points there.
    void name(const std::string& dotted)
    {
        std::string rest = dotted;
        while (!rest.empty() && rest.back() == '.')
            rest.pop_back();
        while (!rest.empty()) {
            std::string key = lower(rest);
            auto known = suffixes.find(key);
            if (known != suffixes.end()) {
                u16(static_cast<uint16_t>(0xC000 | known->second));
                return;
            }
            if (bytes.size() < 0x3FFF)
                suffixes[key] = bytes.size();
            size_t dot = rest.find('.');
            std::string label = rest.substr(0, dot);
            u8(static_cast<uint8_t>(label.size()));
            raw(label.data(), label.size());
            rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
        }
        u8(0);
    }
    static std::string lower(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    std::vector<uint8_t> bytes;
    std::map<std::string, size_t> suffixes;
};

// Writes a record whose data the callback fills; the data length is patched in.
template <class Fill>
void record(Writer& w, const std::string& owner, uint16_t type, uint32_t ttl, Fill fill)
{
    w.name(owner);
    w.u16(type);
    w.u16(kClassIn);
    w.u32(ttl);
    size_t lengthAt = w.bytes.size();
    w.u16(0);
    size_t start = w.bytes.size();
    fill(w);
    w.patch16(lengthAt, static_cast<uint16_t>(w.bytes.size() - start));
}

// ---- DNS wire decoding (queries) --------------------------------------------

struct Query {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string name; // lower case, dotted, no final dot
    uint16_t type = 0;
    std::vector<uint8_t> questionBytes;
};

// Decodes a name, following at most 16 pointers, never outside the datagram.
bool readName(const uint8_t* d, size_t len, size_t& offset, std::string& out)
{
    size_t pos = offset;
    bool jumped = false;
    int jumps = 0;
    out.clear();
    for (;;) {
        if (pos >= len)
            return false;
        uint8_t lead = d[pos];
        if (lead == 0) {
            if (!jumped)
                offset = pos + 1;
            return true;
        }
        if ((lead & 0xC0) == 0xC0) {
            if (pos + 2 > len || ++jumps > 16)
                return false;
            size_t target = ((lead & 0x3F) << 8) | d[pos + 1];
            if (!jumped)
                offset = pos + 2;
            jumped = true;
            pos = target;
            continue;
        }
        if ((lead & 0xC0) != 0 || pos + 1 + lead > len)
            return false;
        if (!out.empty())
            out += '.';
        out.append(reinterpret_cast<const char*>(d + pos + 1), lead);
        pos += 1 + lead;
    }
}

bool parseQuery(const uint8_t* d, size_t len, Query& q)
{
    if (len < 12)
        return false;
    q.id = static_cast<uint16_t>((d[0] << 8) | d[1]);
    q.flags = static_cast<uint16_t>((d[2] << 8) | d[3]);
    uint16_t questions = static_cast<uint16_t>((d[4] << 8) | d[5]);
    if ((q.flags & 0x8000) || questions < 1)
        return false;
    size_t offset = 12;
    if (!readName(d, len, offset, q.name) || offset + 4 > len)
        return false;
    q.name = Writer::lower(q.name);
    q.type = static_cast<uint16_t>((d[offset] << 8) | d[offset + 1]);
    q.questionBytes.assign(d + 12, d + offset + 4);
    return true;
}

// ---- What to announce -------------------------------------------------------

struct Server {
    std::string name;
    uint16_t port = 0;
    std::string a = "auto";
    std::string aaaa;
};

struct Options {
    bool multicast = true;
    std::string unicastAddress = "127.0.0.1";
    uint16_t port = 5353;
    bool portGiven = false;
    std::vector<std::string> joins;
    std::vector<std::string> services;
    std::vector<Server> servers;
    std::string variant = "normal";
    std::string queryLog;
    std::string readyFile;
    int lifetime = 20;
};

bool parseServer(const std::string& text, Server& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (parts.size() < 2)
        return false;
    s.name = parts[0];
    s.port = static_cast<uint16_t>(std::strtoul(parts[1].c_str(), nullptr, 10));
    if (parts.size() > 2)
        s.a = parts[2];
    if (parts.size() > 3)
        s.aaaa = parts[3];
    return true;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--multicast") {
            o.multicast = true;
        } else if (arg == "--unicast" && value(o.unicastAddress)) {
            o.multicast = false;
            if (!o.portGiven)
                o.port = 0;
        } else if (arg == "--port" && value(v)) {
            o.port = static_cast<uint16_t>(std::atoi(v.c_str()));
            o.portGiven = true;
        } else if (arg == "--join" && value(v)) {
            o.joins.push_back(v);
        } else if (arg == "--service" && value(v)) {
            o.services.push_back(Writer::lower(v));
        } else if (arg == "--server" && value(v)) {
            Server s;
            if (!parseServer(v, s))
                return false;
            o.servers.push_back(s);
        } else if (arg == "--variant" && value(o.variant)) {
        } else if (arg == "--query-log" && value(o.queryLog)) {
        } else if (arg == "--ready-file" && value(o.readyFile)) {
        } else if (arg == "--lifetime" && value(v)) {
            o.lifetime = std::atoi(v.c_str());
        } else {
            std::fprintf(stderr, "mdns_responder: bad argument %s\n", arg.c_str());
            return false;
        }
    }
    if (o.services.empty())
        o.services.push_back("_zrusb._tcp");
    return true;
}

// ---- Answers ----------------------------------------------------------------

std::string localAddressText(const in_addr& local)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local, text, sizeof(text));
    return text;
}

std::vector<uint8_t> buildAnswer(const Options& o, const Query& q, const std::string& service, const Server& s,
                                 const in_addr& local)
{
    const std::string& variant = o.variant;
    Writer w;
    uint16_t id = variant == "wrong-id" ? static_cast<uint16_t>(q.id ^ 0x5A5A) : q.id;
    w.u16(id);
    w.u16(0x8400); // response, authoritative
    w.u16(variant == "two-questions" ? 2 : 1);
    w.u16(1); // the PTR answer
    w.u16(0);
    size_t additionalAt = w.bytes.size();
    w.u16(0);

    // The question, repeated as a legacy unicast reply must.
    std::string serviceName = service + ".local";
    if (variant == "bad-question") {
        w.u8(40); // a label that runs past the end of the datagram
        w.raw("_zrusb", 6);
        return w.bytes;
    }
    w.name(serviceName);
    w.u16(kPtr);
    w.u16(kClassIn);
    if (variant == "two-questions") {
        w.name(serviceName);
        w.u16(kPtr);
        w.u16(kClassIn);
    }

    const uint32_t ttl = 10; // legacy unicast replies carry short lifetimes
    std::string instance = s.name + "." + serviceName;
    std::string target = s.name + ".local";
    record(w, serviceName, kPtr, ttl, [&](Writer& d) { d.name(instance); });

    uint16_t additional = 0;
    if (variant != "no-srv") {
        record(w, instance, kSrv, ttl, [&](Writer& d) {
            d.u16(0);
            d.u16(0);
            if (variant == "short-srv")
                return; // priority and weight only: 4 bytes of data
            d.u16(s.port);
            d.name(target);
        });
        ++additional;
    }
    record(w, instance, kTxt, ttl, [&](Writer& d) {
        if (variant == "txt-overrun") {
            d.u8(200); // claims far more than the record holds
            d.raw(s.name.data(), s.name.size());
            return;
        }
        d.u8(static_cast<uint8_t>(s.name.size()));
        d.raw(s.name.data(), s.name.size());
        d.u8(7);
        d.raw("model=1", 7);
    });
    ++additional;

    auto writeAaaa = [&] {
        in6_addr six{};
        if (s.aaaa.empty() || ::inet_pton(AF_INET6, s.aaaa.c_str(), &six) != 1)
            return;
        record(w, target, kAaaa, ttl, [&](Writer& d) { d.raw(&six, 16); });
        ++additional;
    };
    auto writeA = [&] {
        if (s.a == "-")
            return;
        std::string text = s.a == "auto" ? localAddressText(local) : s.a;
        in_addr four{};
        if (::inet_pton(AF_INET, text.c_str(), &four) != 1)
            return;
        record(w, target, kA, ttl, [&](Writer& d) { d.raw(&four, 4); });
        ++additional;
    };
    if (variant == "aaaa-first") {
        writeAaaa();
        writeA();
    } else {
        writeA();
        writeAaaa();
    }
    if (variant == "pointer-loop") {
        // A record whose owner name is a pointer to itself: a reader that
        // follows pointers without a bound would never end.
        size_t self = w.bytes.size();
        w.u16(static_cast<uint16_t>(0xC000 | self));
        w.u16(kNsec);
        w.u16(kClassIn);
        w.u32(ttl);
        w.u16(1);
        w.u8(0);
        ++additional;
    }
    w.patch16(additionalAt, additional);
    if (variant == "truncated" && w.bytes.size() > 6)
        w.bytes.resize(w.bytes.size() - 6);
    return w.bytes;
}

std::vector<uint8_t> foreignDatagram(uint16_t id)
{
    Writer w;
    w.u16(static_cast<uint16_t>(id ^ 0x5A5A));
    w.u16(0x8400);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    return w.bytes;
}

// ---- Socket -----------------------------------------------------------------

int openSocket(const Options& o)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof(one));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(o.port);
    if (o.multicast)
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (::inet_pton(AF_INET, o.unicastAddress.c_str(), &local.sin_addr) != 1)
        return ::close(fd), -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        std::perror("mdns_responder: bind");
        return ::close(fd), -1;
    }
    for (const std::string& join : o.joins) {
        ip_mreq group{};
        ::inet_pton(AF_INET, "224.0.0.251", &group.imr_multiaddr);
        if (::inet_pton(AF_INET, join.c_str(), &group.imr_interface) != 1 ||
            ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0) {
            std::perror("mdns_responder: join");
            return ::close(fd), -1;
        }
    }
    return fd;
}

uint16_t boundPort(int fd)
{
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void writeReadyFile(const std::string& path, uint16_t port)
{
    if (path.empty())
        return;
    std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f)
        return;
    std::fprintf(f, "%u\n", port);
    std::fclose(f);
    std::rename(temp.c_str(), path.c_str());
}

void logQuery(const std::string& path, const sockaddr_in& from, const uint8_t* d, size_t n)
{
    if (path.empty())
        return;
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f)
        return;
    char source[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
    std::fprintf(f, "%s:%u ", source, ntohs(from.sin_port));
    for (size_t i = 0; i < n; ++i)
        std::fprintf(f, "%02x", d[i]);
    std::fprintf(f, "\n");
    std::fclose(f);
}

struct Received {
    ssize_t length = -1;
    sockaddr_in from{};
    in_addr local{};
};

Received receive(int fd, uint8_t* buffer, size_t capacity)
{
    Received r;
    iovec io{buffer, capacity};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &r.from;
    msg.msg_namelen = sizeof(r.from);
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    r.length = ::recvmsg(fd, &msg, 0);
    if (r.length < 0)
        return r;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            r.local = info.ipi_spec_dst;
        }
    }
    return r;
}

void answer(int fd, const Options& o, const Received& r, const Query& q)
{
    if (q.type != kPtr && q.type != kAny)
        return;
    const std::string* service = nullptr;
    for (const std::string& s : o.services)
        if (q.name == s + ".local")
            service = &s;
    if (!service || o.variant == "silent")
        return;
    auto send = [&](const std::vector<uint8_t>& bytes) {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&r.from), sizeof(r.from));
    };
    for (size_t i = 0; i < o.servers.size(); ++i) {
        if (i > 0 && o.variant == "foreign-between")
            send(foreignDatagram(q.id));
        Options plain = o;
        if (o.variant == "foreign-between")
            plain.variant = "normal";
        send(buildAnswer(plain, q, *service, o.servers[i], r.local));
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o))
        return 2;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    int fd = openSocket(o);
    if (fd < 0)
        return 1;
    writeReadyFile(o.readyFile, boundPort(fd));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.lifetime);
    uint8_t buffer[9000];
    while (!stopSignal && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        Received r = receive(fd, buffer, sizeof(buffer));
        if (r.length <= 0)
            continue;
        Query q;
        if (!parseQuery(buffer, static_cast<size_t>(r.length), q))
            continue;
        logQuery(o.queryLog, r.from, buffer, static_cast<size_t>(r.length));
        answer(fd, o, r, q);
    }
    ::close(fd);
    return 0;
}
