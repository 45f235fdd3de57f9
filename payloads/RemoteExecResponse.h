#pragma once
// A server's answer to an enciphered administration request, with the
// connection it came on: only that connection's administration window reads it.

#include "payloads/ByteBlock.h"

#include <wx/object.h>

#include <cstdint>

class RemoteExecResponse : public wxObject {
public:
    const uint8_t* data() const { return block.data(); }
    uint32_t size() const { return block.size(); }
    // Copies the bytes in; false (and no bytes) when they cannot be kept.
    bool setData(const uint8_t* bytes, uint32_t size) { return block.assign(bytes, size); }

    int32_t connectionId = 0;

private:
    ByteBlock block;
};
