#pragma once
// Blowfish in CFB64 mode for the server-administration channel. Each call is
// a cipher stream of its own, started from the same fixed vector, so every
// message is enciphered independently and its length is kept (no padding).

#include <cstdint>

// Enciphers length bytes from input to output (output may equal input).
// False, with an error record and a zeroed output, when the key is not 4 to
// 56 bytes long or an argument is unusable; true otherwise.
bool blowfishEncrypt(const unsigned char* key, int32_t keyLength, const unsigned char* input, unsigned char* output,
                     int32_t length);
// The inverse of blowfishEncrypt, with the same rules.
bool blowfishDecrypt(const unsigned char* key, int32_t keyLength, const unsigned char* input, unsigned char* output,
                     int32_t length);
