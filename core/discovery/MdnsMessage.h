#pragma once
// The two halves of the multicast DNS exchange that discovery needs: the
// browse query it sends (one PTR question asking for a unicast reply) and the
// reading of an answer datagram into an MdnsAnswer.
//
// Answers come from anyone on the link, so every read is bounded by the
// datagram: names are skipped label by label and a compression pointer ends a
// name without being followed (the pointed-to text is never needed), so no
// datagram can make the reader loop or leave the buffer.

#include "core/discovery/MdnsAnswer.h"

#include <cstddef>
#include <cstdint>
#include <string>

class MdnsMessage {
public:
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kBufferSize = 2048;
    static constexpr uint16_t kTypeA = 1;
    static constexpr uint16_t kTypePtr = 12;
    static constexpr uint16_t kTypeTxt = 16;
    static constexpr uint16_t kTypeAaaa = 28;
    static constexpr uint16_t kTypeSrv = 33;
    static constexpr uint16_t kClassInUnicastResponse = 0x8001;

    struct Evaluation {
        bool accepted = false;
        unsigned records = 0;
    };

    // Writes the query for a dotted name ("_zrusb._tcp.local.") into the
    // buffer; gives its length, or 0 when the name does not fit or is not a
    // sequence of 1..63-byte labels.
    static size_t buildQuery(uint8_t* buffer, size_t capacity, uint16_t id, const std::string& queryName);

    // Reads one datagram: accepted only with the expected id and at most one
    // question; then the answer, authority and additional records.
    static Evaluation evaluate(const uint8_t* datagram, size_t length, uint16_t expectedId, MdnsAnswer& answer);

    // Reads up to count records from offset on, advancing it; gives the number
    // read. Stops at the first record that does not lie wholly in the datagram.
    static unsigned parseResourceRecords(const uint8_t* datagram, size_t length, size_t& offset, unsigned count,
                                         MdnsAnswer& answer);

private:
    struct RecordData {
        const uint8_t* bytes;
        size_t length;
    };
    using RecordHandler = void (*)(const RecordData&, MdnsAnswer&);
    struct RecordRule {
        uint16_t type;
        RecordHandler handler;
    };
    static const RecordRule kRecordRules[];

    static bool skipName(const uint8_t* datagram, size_t length, size_t& offset);
    static bool readRecord(const uint8_t* datagram, size_t length, size_t& offset, MdnsAnswer& answer);
    static void dispatchRecord(uint16_t type, const RecordData& data, MdnsAnswer& answer);
    static void takeAddress(const RecordData& data, MdnsAnswer& answer);
    static void takeIpv6Address(const RecordData& data, MdnsAnswer& answer);
    static void takeTxtName(const RecordData& data, MdnsAnswer& answer);
    static void takeServicePort(const RecordData& data, MdnsAnswer& answer);
    static size_t appendLabels(uint8_t* buffer, size_t capacity, size_t offset, const std::string& name);
};
