#pragma once
// The plain text of an administration request or reply: three byte lengths
// (unsigned 32-bit, little-endian), then the three strings back to back.
// In a reply the second string names the script function that receives it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RemoteExecRecord {
    static constexpr size_t kHeaderBytes = 12;

    std::string execText;
    std::string callbackName;
    std::string callbackArg;

    // False when the strings are too long for their 32-bit lengths.
    bool encode(std::vector<uint8_t>& out) const;
    // False, and nothing taken, when the bytes are shorter than the header or
    // the three lengths reach past them (a reply deciphered with another key
    // gives lengths of any value).
    static bool decode(const uint8_t* data, size_t size, RemoteExecRecord& out);
};
