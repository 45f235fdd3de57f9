#pragma once
// A block of enciphered administration bytes with the connection it travels
// on. Each administration payload is this under a name of its own, so that a
// handler's payload type says which way the bytes go.

#include "payloads/ByteBlock.h"

#include <wx/object.h>

#include <cstdint>

class ConnectionBytes : public wxObject {
public:
    const uint8_t* data() const { return block.data(); }
    uint32_t size() const { return block.size(); }
    // Copies the bytes in; false (and no bytes) when they cannot be kept.
    bool setData(const uint8_t* bytes, uint32_t size) { return block.assign(bytes, size); }

    int32_t connectionId = 0;

private:
    ByteBlock block;
};
