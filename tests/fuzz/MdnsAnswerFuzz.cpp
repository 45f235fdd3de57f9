// Arbitrary datagrams into the multicast DNS answer reader: it must stay
// inside the datagram, end, and leave the answer's texts terminated within
// their fields. The first two bytes of each input are taken as the expected
// query id, so accepted and rejected datagrams are both explored.
#include "core/discovery/MdnsMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint16_t expectedId = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<uint8_t> datagram(data, data + size);
    MdnsAnswer answer;
    MdnsMessage::Evaluation result = MdnsMessage::evaluate(datagram.data(), datagram.size(), expectedId, answer);
    if (!result.accepted && (answer.host[0] || answer.port || answer.txtName[0]))
        std::abort(); // a rejected datagram must leave the answer untouched
    if (std::memchr(answer.host, 0, sizeof(answer.host)) == nullptr ||
        std::memchr(answer.txtName, 0, sizeof(answer.txtName)) == nullptr)
        std::abort();
    size_t offset = 0;
    MdnsMessage::parseResourceRecords(datagram.data(), datagram.size(), offset, 0xFFFF, answer);
    if (offset > datagram.size())
        std::abort();
    return 0;
}
