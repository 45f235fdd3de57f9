/*
 * Writes one browse question into a caller's buffer and reads answer datagrams into an MdnsAnswer.
 * evaluate checks the header, steps over a repeated question and runs parseResourceRecords for
 * each of the three record sections, with one shared offset that moves only past whole records.
 * readRecord finds a record's bounds, and dispatchRecord picks a handler by type. Nothing is kept
 * between calls: findings gather in the caller's answer, which evaluate does not clear.
 */
#include "core/discovery/MdnsMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace {

constexpr size_t kFixedRecordPart = 10; // type, class, time to live, data length
constexpr size_t kQuestionTail = 4;     // type and class
constexpr size_t kMaxLabel = 63;
// A lead byte with both top bits set starts a two-byte pointer; a label's length, at most 63, has
// neither set.
constexpr uint8_t kPointerMark = 0xC0;

// Network byte order, put together byte by byte, so p may be unaligned: 0x01 0x02 gives 258. The
// caller must have checked that two bytes are there.
uint16_t read16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void write16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

// Copies at most capacity-1 bytes and terminates; stops at an embedded zero
// byte as a C text would.
void copyText(char* target, size_t capacity, const uint8_t* source, size_t length)
{
    // capacity must be at least 1, or the subtraction wraps around. A longer text is cut: of a
    // 60-byte TXT string, txtName keeps the first 37.
    size_t n = std::min(length, capacity - 1);
    const uint8_t* zero = std::find(source, source + n, 0);
    n = static_cast<size_t>(zero - source);
    std::memcpy(target, source, n);
    target[n] = '\0';
}

} // namespace

// Types without a row, PTR among them, are stepped over and leave the answer as it was.
const MdnsMessage::RecordRule MdnsMessage::kRecordRules[] = {
    {kTypeA, &MdnsMessage::takeAddress},
    {kTypeAaaa, &MdnsMessage::takeIpv6Address},
    {kTypeTxt, &MdnsMessage::takeTxtName},
    {kTypeSrv, &MdnsMessage::takeServicePort},
};

// Writes each label as a length byte and its text, then a zero byte: "_tcp.local." at offset 12
// takes 12 bytes and gives 24. One trailing dot is accepted, while an empty label as in "a..b" is
// refused. 0 can mean failure because the caller starts behind the header.
size_t MdnsMessage::appendLabels(uint8_t* buffer, size_t capacity, size_t offset, const std::string& name)
{
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        size_t end = dot == std::string::npos ? name.size() : dot;
        size_t label = end - start;
        // Room for this label, the terminating zero and the question's type and class.
        if (label == 0 || label > kMaxLabel || offset + 1 + label + 1 + kQuestionTail > capacity)
            return 0;
        buffer[offset++] = static_cast<uint8_t>(label);
        std::memcpy(buffer + offset, name.data() + start, label);
        offset += label;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    buffer[offset++] = 0;
    return offset;
}

size_t MdnsMessage::buildQuery(uint8_t* buffer, size_t capacity, uint16_t id, const std::string& queryName)
{
    // The empty name is refused here because appendLabels would turn it into a lone zero byte and
    // report success.
    if (!buffer || capacity < kHeaderSize + 1 + kQuestionTail || queryName.empty())
        return 0;
    std::memset(buffer, 0, kHeaderSize);
    write16(buffer, id);
    write16(buffer + 4, 1); // one question; flags and the other counts stay 0
    size_t offset = appendLabels(buffer, capacity, kHeaderSize, queryName);
    if (offset == 0)
        return 0;
    write16(buffer + offset, kTypePtr);
    write16(buffer + offset + 2, kClassInUnicastResponse);
    return offset + kQuestionTail;
}

// Moves offset just past a name, and only on success. For 4 "_tcp" 0xC0 0x0C the label takes 5
// bytes and the pointer 2, so offset grows by 7.
bool MdnsMessage::skipName(const uint8_t* datagram, size_t length, size_t& offset)
{
    size_t pos = offset;
    // Every step moves forward by at least one byte, so the walk ends within
    // the datagram.
    while (pos < length) {
        uint8_t lead = datagram[pos];
        if (lead == 0) {
            offset = pos + 1;
            return true;
        }
        if (lead >= kPointerMark) {
            if (pos + 2 > length)
                return false;
            // The low 14 bits are the target: 0xC00C means byte 12. It is checked against the
            // length although nothing is read there.
            size_t target = read16(datagram + pos) & 0x3FFF;
            if (target >= length)
                return false;
            offset = pos + 2;
            return true;
        }
        if (pos + 1 + lead > length)
            return false;
        pos += 1 + lead;
    }
    return false;
}

MdnsMessage::Evaluation MdnsMessage::evaluate(const uint8_t* datagram, size_t length, uint16_t expectedId,
                                              MdnsAnswer& answer)
{
    Evaluation result;
    if (!datagram || length < kHeaderSize)
        return result;
    uint16_t id = read16(datagram);
    uint16_t questions = read16(datagram + 4);
    uint16_t answers = read16(datagram + 6);
    uint16_t authorities = read16(datagram + 8);
    uint16_t additionals = read16(datagram + 10);
    if (id != expectedId || questions > 1)
        return result;
    size_t offset = kHeaderSize;
    if (questions == 1) {
        if (!skipName(datagram, length, offset) || offset + kQuestionTail > length)
            return result;
        offset += kQuestionTail;
    }
    // Set before any record is read, so a datagram with no records, or with a cut one, still
    // counts as accepted; result.records tells how many were whole.
    result.accepted = true;
    for (unsigned count : {unsigned(answers), unsigned(authorities), unsigned(additionals)}) {
        unsigned read = parseResourceRecords(datagram, length, offset, count, answer);
        result.records += read;
        if (read < count)
            break; // the datagram ended inside a record: nothing after it can be read
    }
    return result;
}

unsigned MdnsMessage::parseResourceRecords(const uint8_t* datagram, size_t length, size_t& offset, unsigned count,
                                           MdnsAnswer& answer)
{
    unsigned read = 0;
    while (read < count && readRecord(datagram, length, offset, answer))
        ++read;
    return read;
}

// Both outputs change only after every bounds check has passed, so a cut record leaves the offset
// at its start and the answer untouched.
bool MdnsMessage::readRecord(const uint8_t* datagram, size_t length, size_t& offset, MdnsAnswer& answer)
{
    size_t pos = offset;
    if (!skipName(datagram, length, pos) || pos + kFixedRecordPart > length)
        return false;
    uint16_t type = read16(datagram + pos);
    size_t dataLength = read16(datagram + pos + 8);
    pos += kFixedRecordPart;
    if (pos + dataLength > length)
        return false;
    dispatchRecord(type, RecordData{datagram + pos, dataLength}, answer);
    // Moves by the stated length whatever the handler made of the data, so an unknown or odd
    // record does not shift those behind it.
    offset = pos + dataLength;
    return true;
}

void MdnsMessage::dispatchRecord(uint16_t type, const RecordData& data, MdnsAnswer& answer)
{
    for (const RecordRule& rule : kRecordRules) {
        if (rule.type == type) {
            rule.handler(data, answer);
            return;
        }
    }
}

// Overwrites any host already there, so an IPv4 address wins over an IPv6 one in either order, and
// the last of several A records stays.
void MdnsMessage::takeAddress(const RecordData& data, MdnsAnswer& answer)
{
    if (data.length != 4)
        return;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, data.bytes, text, sizeof(text)))
        copyText(answer.host, sizeof(answer.host), reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void MdnsMessage::takeIpv6Address(const RecordData& data, MdnsAnswer& answer)
{
    if (data.length != 16 || answer.host[0] != '\0')
        return;
    char text[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, data.bytes, text, sizeof(text)))
        copyText(answer.host, sizeof(answer.host), reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void MdnsMessage::takeTxtName(const RecordData& data, MdnsAnswer& answer)
{
    // The first string must lie within the record's own data; a length byte
    // that claims more is a malformed record and names nothing.
    if (data.length < 1)
        return;
    size_t stringLength = data.bytes[0];
    if (1 + stringLength > data.length)
        return;
    copyText(answer.txtName, sizeof(answer.txtName), data.bytes + 1, stringLength);
}

void MdnsMessage::takeServicePort(const RecordData& data, MdnsAnswer& answer)
{
    // Priority and weight fill bytes 0 to 3, the port bytes 4 and 5. A shorter record sets the
    // port to 0, even over one read earlier, and complete() is then false.
    answer.port = data.length >= 8 ? read16(data.bytes + 4) : 0;
}
