// The browse query's bytes and the reading of answer datagrams, including the
// hostile ones: every case is a datagram built byte by byte here.
#include "core/discovery/MdnsMessage.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A small DNS message builder: enough to lay out the datagrams of the cases.
struct Datagram {
    // The bytes laid out so far. Each builder method appends here and returns the object, so a
    // chain of calls reads in wire order.
    Bytes b;

    Datagram& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // Network byte order, high byte first: 0x8400 goes out as 0x84, 0x00. u32 builds on this, so
    // it sends its high half first.
    Datagram& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Datagram& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    Datagram& raw(const Bytes& bytes)
    {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Datagram& text(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Always 12 bytes, which puts whatever follows at offset 12, where record() points. The flags
    // 0x8400 mark an authoritative response. The four counts are written as given and not checked
    // against the records added later, so a case can announce more than it holds.
    Datagram& header(uint16_t id, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar)
    {
        return u16(id).u16(0x8400).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Each label is preceded by its length byte and a zero byte ends the name: {"_tcp", "local"}
    // becomes 4 _tcp 5 local 0, 12 bytes.
    Datagram& name(const std::vector<std::string>& labels)
    {
        for (const auto& l : labels)
            u8(uint8_t(l.size())).text(l);
        return u8(0);
    }
    // The two top bits mark a compression pointer and the other 14 hold the offset from the start
    // of the datagram, so 0x3FFF is the farthest target.
    Datagram& pointer(uint16_t offset) { return u16(uint16_t(0xC000 | offset)); }
    // 19 bytes of name, then type 12 (PTR) and class 1 (IN). Placed right after the header it
    // covers offsets 12 to 34, and the first record starts at 35.
    Datagram& question() { return name({"_zrusb", "_tcp", "local"}).u16(12).u16(1); }
    // A record whose owner is a pointer to the question name at offset 12.
    Datagram& record(uint16_t type, const Bytes& data, uint16_t klass = 0x8001)
    {
        // Twelve bytes precede the data: pointer, type, class, a time to live of 120 seconds and
        // the data length. The default class 0x8001 is IN with the cache-flush bit of multicast
        // DNS. In a datagram without a question, offset 12 is the first record itself, so its
        // owner pointer then points at itself.
        pointer(12).u16(type).u16(klass).u32(120).u16(uint16_t(data.size()));
        return raw(data);
    }
};

Bytes srvData(uint16_t port)
{
    // Priority and weight are zero, and the port sits in bytes 4 and 5, high byte first. The
    // target name follows, 12 bytes in all.
    return {0, 0, 0, 0, uint8_t(port >> 8), uint8_t(port), 3, 'h', 'u', 'b', 0xC0, 0x12};
}

Bytes txtData(const std::string& first)
{
    // A TXT record is a row of strings with a length byte each. The text under test is the first;
    // "ver1" follows it so that a reader running past the first string would pick up foreign
    // bytes.
    Bytes d{uint8_t(first.size())};
    d.insert(d.end(), first.begin(), first.end());
    d.push_back(4);
    for (char c : std::string("ver1"))
        d.push_back(uint8_t(c));
    return d;
}

Bytes aData(const char* dotted)
{
    Bytes d(4);
    inet_pton(AF_INET, dotted, d.data());
    return d;
}

Bytes aaaaData(const char* text)
{
    Bytes d(16);
    inet_pton(AF_INET6, text, d.data());
    return d;
}

const uint16_t kId = 0x4D2F;

// PTR answer; SRV, TXT and the address records as additional records.
Datagram serverAnswer(const std::vector<std::pair<uint16_t, Bytes>>& additional)
{
    // The additional count is taken from the list, so header and records agree. The PTR answer is
    // one more record on top of that list, which matters for the record counts expected below.
    Datagram d;
    d.header(kId, 1, 1, 0, uint16_t(additional.size())).question();
    // The PTR data is the label "hub1" followed by a pointer to the question name. Its class is
    // plain IN, without the cache-flush bit of the other records.
    d.record(12, {4, 'h', 'u', 'b', '1', 0xC0, 0x0C}, 1);
    for (const auto& [type, data] : additional)
        d.record(type, data);
    return d;
}

MdnsMessage::Evaluation evaluate(const Bytes& bytes, MdnsAnswer& answer, uint16_t id = kId)
{
    // The cases reuse one answer object. Clearing it first keeps a host or port of an earlier
    // datagram from passing for a result of this one.
    answer.clear();
    return MdnsMessage::evaluate(bytes.data(), bytes.size(), id, answer);
}

TEST(MdnsQuery, BrowseQueryBytesForBothServiceTypes)
{
    uint8_t buffer[MdnsMessage::kBufferSize];
    size_t n = MdnsMessage::buildQuery(buffer, sizeof(buffer), 0xBEEF, "_zrusb._tcp.local.");
    // Twelve header bytes with one question, the 19-byte name, then type PTR and class 0x8001,
    // where the top bit asks for a unicast reply. The trailing dot of the text adds no label of
    // its own. 12 + 19 + 4 gives the 35 bytes asserted next.
    Bytes expected = {0xBE, 0xEF, 0,   0,   0,   1,   0, 0,   0,   0,   0,   0,   6, '_',  'z',  'r',  'u', 's',
                      'b',  4,    '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0x00, 0x0C, 0x80, 0x01};
    ASSERT_EQ(n, 35u);
    EXPECT_EQ(Bytes(buffer, buffer + n), expected);

    n = MdnsMessage::buildQuery(buffer, sizeof(buffer), 1, "_ssl_zrusb._tcp.local.");
    ASSERT_EQ(n, 39u);
    EXPECT_EQ(buffer[12], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 13), 10), "_ssl_zrusb");
    // The first label is 10 bytes instead of 6, so the closing zero moves to 12 + 11 + 5 + 6 = 34,
    // and the query grows by 4 bytes to 39.
    EXPECT_EQ(buffer[34], 0);
}

TEST(MdnsQuery, NamesThatDoNotFitAreRefused)
{
    uint8_t buffer[MdnsMessage::kBufferSize];
    struct Case {
        std::string name;
        size_t capacity;
    } cases[] = {
        {"_zrusb..local.", sizeof(buffer)},                 // an empty label would end the name early
        {std::string(64, 'x') + ".local.", sizeof(buffer)}, // longer than a label can be
        {"_zrusb._tcp.local.", 34},                         // one byte short of the whole query
        {"", sizeof(buffer)},
        {std::string(2040, 'a'), sizeof(buffer)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MdnsMessage::buildQuery(buffer, c.capacity, 1, c.name), 0u) << c.name.substr(0, 40);
    // The counterpart of the 34-byte case: a capacity equal to the length of the query is enough,
    // with no spare byte needed.
    EXPECT_EQ(MdnsMessage::buildQuery(buffer, 35, 1, "_zrusb._tcp.local."), 35u);
}

TEST(MdnsAnswerReading, FullServerAnswerGivesHostPortAndName)
{
    Datagram d = serverAnswer({{33, srvData(17625)}, {16, txtData("Office Hub")}, {1, aData("192.168.1.50")}});
    MdnsAnswer answer;
    auto result = evaluate(d.b, answer);
    EXPECT_TRUE(result.accepted);
    // Three additional records plus the PTR answer.
    EXPECT_EQ(result.records, 4u);
    EXPECT_STREQ(answer.host, "192.168.1.50");
    EXPECT_EQ(answer.port, 17625);
    EXPECT_STREQ(answer.txtName, "Office Hub");
    EXPECT_TRUE(answer.complete());
}

TEST(MdnsAnswerReading, AddressRecordRules)
{
    // This text makes the record bytes and is also the host expected back, so it must be spelled
    // as the reader writes addresses: lower case, with the run of zeros shortened.
    const char* six = "fe80::21a:2bff:fe3c:4d5e";
    // An A record wins over AAAA in either order, and among A records the last one counts. Address
    // data of the wrong length leaves the host alone, whereas an SRV record that is too short
    // resets the port to 0. The 7-byte SRV case does hold 0x44D9, which is 17625, in its port
    // bytes, and the port still stays 0.
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, Bytes>> records;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"AAAA only", {{33, srvData(17625)}, {28, aaaaData(six)}}, six, 17625},
        {"AAAA before A: A wins", {{33, srvData(1)}, {28, aaaaData(six)}, {1, aData("10.0.0.7")}}, "10.0.0.7", 1},
        {"A before AAAA: A stays", {{1, aData("10.0.0.7")}, {28, aaaaData(six)}, {33, srvData(2)}}, "10.0.0.7", 2},
        {"later A replaces earlier A",
         {{1, aData("10.0.0.7")}, {1, aData("10.0.0.8")}, {33, srvData(3)}},
         "10.0.0.8",
         3},
        {"A of wrong length ignored", {{1, Bytes{10, 0, 0, 7, 0}}, {33, srvData(3)}}, "", 3},
        {"AAAA of wrong length ignored", {{28, Bytes(15, 1)}, {33, srvData(3)}}, "", 3},
        {"no SRV", {{16, txtData("x")}, {1, aData("10.0.0.7")}}, "10.0.0.7", 0},
        {"SRV shorter than 8 bytes", {{33, Bytes{0, 0, 0, 0, 0x44, 0xD9, 0}}, {1, aData("10.0.0.7")}}, "10.0.0.7", 0},
        {"short SRV after a good one clears the port",
         {{33, srvData(5)}, {33, Bytes{0, 0}}, {1, aData("10.0.0.7")}},
         "10.0.0.7",
         0},
        {"unknown record types change nothing", {{47, Bytes{1, 2, 3}}, {13, Bytes{}}, {33, srvData(9)}}, "", 9},
    };
    for (const Case& c : cases) {
        MdnsAnswer answer;
        auto result = evaluate(serverAnswer(c.records).b, answer);
        EXPECT_TRUE(result.accepted) << c.what;
        EXPECT_STREQ(answer.host, c.host) << c.what;
        EXPECT_EQ(answer.port, c.port) << c.what;
    }
}

TEST(MdnsAnswerReading, TxtNameIsBoundedByFieldAndRecord)
{
    // At most 37 bytes of the first string are kept, so 60 letters come back as 37. A length byte
    // that claims more than the record data holds gives no name at all, not the part that is
    // there: 20 followed by "ab" yields an empty text.
    struct Case {
        const char* what;
        Bytes data;
        const char* name;
    } cases[] = {
        {"long name cut to 37 bytes", txtData(std::string(60, 'N')), "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
        {"exactly 37 bytes", txtData(std::string(37, 'q')), "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"},
        {"length byte beyond the record data", Bytes{20, 'a', 'b'}, ""},
        {"empty record data", Bytes{}, ""},
        {"empty first string", Bytes{0, 3, 'a', 'b', 'c'}, ""},
        {"embedded zero ends the text", Bytes{5, 'a', 'b', 0, 'c', 'd'}, "ab"},
    };
    for (const Case& c : cases) {
        MdnsAnswer answer;
        evaluate(serverAnswer({{16, c.data}, {33, srvData(1)}}).b, answer);
        EXPECT_STREQ(answer.txtName, c.name) << c.what;
        // The SRV record stands behind the TXT record, so port 1 shows that the reader moves on by
        // the record's data length, whatever the length byte inside the text says.
        EXPECT_EQ(answer.port, 1) << c.what << ": the record after it was still read";
    }
}

TEST(MdnsAnswerReading, DatagramsThatAreNotOurs)
{
    Datagram good = serverAnswer({{33, srvData(17625)}, {1, aData("10.0.0.7")}});
    MdnsAnswer answer;
    // The datagram is otherwise good, so the id alone decides.
    EXPECT_FALSE(evaluate(good.b, answer, kId + 1).accepted) << "another query's id";
    EXPECT_FALSE(answer.complete());

    Datagram two;
    two.header(kId, 2, 0, 0, 1).question().question().record(1, aData("10.0.0.7"));
    EXPECT_FALSE(evaluate(two.b, answer).accepted) << "two questions";

    Bytes shortHeader(good.b.begin(), good.b.begin() + 11);
    EXPECT_FALSE(evaluate(shortHeader, answer).accepted) << "shorter than a header";

    Datagram runaway;
    // The label announces 50 bytes and only 6 follow.
    runaway.header(kId, 1, 0, 0, 0).u8(50).text("_zrusb");
    EXPECT_FALSE(evaluate(runaway.b, answer).accepted) << "question name leaves the datagram";

    Datagram noTail;
    // The name and the type are whole, but the datagram ends where the two class bytes would
    // start.
    noTail.header(kId, 1, 0, 0, 0).name({"_zrusb", "_tcp", "local"}).u16(12);
    EXPECT_FALSE(evaluate(noTail.b, answer).accepted) << "question without its class";

    Datagram noQuestion;
    // A question may be missing but not doubled. Host and port are enough for a complete answer;
    // no TXT record is sent here.
    noQuestion.header(kId, 0, 2, 0, 0).record(33, srvData(7)).record(1, aData("10.1.1.1"));
    auto result = evaluate(noQuestion.b, answer);
    EXPECT_TRUE(result.accepted) << "answers without a question";
    EXPECT_EQ(result.records, 2u);
    EXPECT_TRUE(answer.complete());
}

TEST(MdnsAnswerReading, TruncatedAndHostileRecordsEndTheReadingInsideTheDatagram)
{
    // The A record comes last on purpose. The question ends at byte 35, the PTR record at 54, SRV
    // at 78, TXT at 99 and A at 115. A prefix of 99 to 114 bytes therefore holds three whole
    // records and a cut address, and the answer must still lack its host.
    Datagram full = serverAnswer({{33, srvData(17625)}, {16, txtData("hub")}, {1, aData("10.0.0.7")}});
    MdnsAnswer answer;
    // Every prefix of a good answer: never more records than fit, never a
    // complete answer from a cut A record.
    for (size_t cut = 0; cut < full.b.size(); ++cut) {
        Bytes prefix(full.b.begin(), full.b.begin() + cut);
        auto result = evaluate(prefix, answer);
        EXPECT_LE(result.records, 3u) << cut;
        EXPECT_FALSE(answer.complete()) << cut;
    }

    struct Case {
        const char* what;
        Datagram d;
        unsigned records;
    };
    std::vector<Case> cases;
    {
        Datagram d; // the owner name points at itself: must not be followed
        // This record takes 16 bytes from offset 12, so the next one starts at 28. Reading both
        // shows that an owner name is stepped over by its two pointer bytes.
        d.header(kId, 0, 2, 0, 0).pointer(12).u16(1).u16(1).u32(1).u16(4).raw(aData("10.0.0.9"));
        d.record(33, srvData(3));
        cases.push_back({"self pointer", d, 2});
    }
    {
        Datagram d; // a pointer past the end of the datagram
        // Everything after the pointer is well formed, so only its target can be the reason why
        // the record is not counted.
        d.header(kId, 0, 1, 0, 0).pointer(0x3FFF).u16(1).u16(1).u32(1).u16(4).raw(aData("10.0.0.9"));
        cases.push_back({"pointer beyond the datagram", d, 0});
    }
    {
        Datagram d; // only the first byte of a pointer
        d.header(kId, 0, 1, 0, 0).u8(0xC0);
        cases.push_back({"half a pointer", d, 0});
    }
    {
        Datagram d; // data length larger than what follows
        // The first record is whole and counts. The second claims 400 data bytes with 4 left,
        // which ends the reading without taking back the first.
        d.header(kId, 0, 2, 0, 0)
            .record(33, srvData(3))
            .pointer(12)
            .u16(1)
            .u16(1)
            .u32(1)
            .u16(400)
            .raw(aData("1.2.3.4"));
        cases.push_back({"data length beyond the datagram", d, 1});
    }
    {
        Datagram d; // counts far above the records present
        // The three counts add up to 196605, more than 16 bits hold. The end of the datagram stops
        // the reading after the one record present.
        d.header(kId, 0, 0xFFFF, 0xFFFF, 0xFFFF).record(1, aData("1.2.3.4"));
        cases.push_back({"counts larger than the datagram", d, 1});
    }
    {
        Datagram d; // label lengths in the reserved 0x40..0xBF range are plain lengths here
        // Read as a plain length, 0x80 asks for 128 bytes of label where none follow.
        d.header(kId, 0, 1, 0, 0).u8(0x80);
        cases.push_back({"reserved label length", d, 0});
    }
    for (Case& c : cases) {
        auto result = evaluate(c.d.b, answer);
        // Acceptance depends on the header and the question only. Damaged records lower the count
        // but do not turn the datagram down, so a caller has to look at complete() as well.
        EXPECT_TRUE(result.accepted) << c.what;
        EXPECT_EQ(result.records, c.records) << c.what;
    }
}

TEST(MdnsAnswerReading, ParseResourceRecordsAdvancesTheOffset)
{
    Datagram d;
    d.header(kId, 0, 2, 0, 0);
    size_t start = d.b.size();
    d.record(33, srvData(4242));
    size_t afterFirst = d.b.size();
    d.record(1, aData("172.16.0.1"));
    MdnsAnswer answer;
    // The offset is both input and output. It starts at 12, the first call moves it past the
    // 24-byte SRV record to 36, and the second past the 16-byte A record to 52.
    size_t offset = start;
    EXPECT_EQ(MdnsMessage::parseResourceRecords(d.b.data(), d.b.size(), offset, 1, answer), 1u);
    EXPECT_EQ(offset, afterFirst);
    // Asking for five records with one left returns 1 and leaves the offset at the end.
    EXPECT_EQ(MdnsMessage::parseResourceRecords(d.b.data(), d.b.size(), offset, 5, answer), 1u);
    EXPECT_EQ(offset, d.b.size());
    // The answer collects over both calls: the port comes from the first and the host from the
    // second, so the parser itself must not clear it.
    EXPECT_STREQ(answer.host, "172.16.0.1");
    EXPECT_EQ(answer.port, 4242);
}

} // namespace
