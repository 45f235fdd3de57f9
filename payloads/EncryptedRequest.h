#pragma once
// An enciphered request of the server administration window for the server
// of one connection; only that connection's protocol handler sends it.

#include "payloads/ByteBlock.h"

#include <wx/object.h>

#include <cstdint>

class EncryptedRequest : public wxObject {
public:
    const uint8_t* data() const { return block.data(); }
    uint32_t size() const { return block.size(); }
    // Copies the bytes in; false (and no bytes) when they cannot be kept.
    bool setData(const uint8_t* bytes, uint32_t size) { return block.assign(bytes, size); }

    int32_t connectionId = 0;

private:
    ByteBlock block;
};
