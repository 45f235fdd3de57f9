#pragma once
// What one received multicast DNS datagram says about a server: filled by
// MdnsMessage while it walks the records, cleared before every datagram.
// Fixed-size fields, so reading answers allocates nothing.

#include <cstdint>
#include <cstring>

struct MdnsAnswer {
    static constexpr size_t kHostCapacity = 256; // 255 bytes of text and the terminator
    static constexpr size_t kTxtCapacity = 38;   // 37 bytes of text and the terminator

    char host[kHostCapacity];
    uint16_t port;
    char txtName[kTxtCapacity];

    MdnsAnswer() { clear(); }
    void clear() { std::memset(this, 0, sizeof(*this)); }
    bool complete() const { return host[0] != '\0' && port != 0; }
};
