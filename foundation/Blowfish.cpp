/*
 * Runs the channel's cipher through one shared routine; the two public functions differ only in
 * the mode they pass. That routine checks the arguments, sets up the key, then streams the bytes
 * from a fresh copy of the fixed vector. A failure at any of these steps is logged, clears the
 * output and returns false. No state outlives a call, so calls need no particular order.
 */
#include "foundation/Blowfish.h"

#include <mbedtls/blowfish.h>
#include <wx/log.h>

#include <array>
#include <cstring>

namespace {
// The initialisation vector shared with the servers' end of the channel.
// Changing it breaks every administration exchange: it must stay equal to
// the vector the server firmware uses.
constexpr std::array<unsigned char, MBEDTLS_BLOWFISH_BLOCKSIZE> kChannelIv = {0x5A, 0x52, 0x55, 0x53,
                                                                              0x42, 0x53, 0x48, 0x52};

// The library states its limits in bits, so 32 and 448 bits become 4 and 56 bytes.
constexpr int32_t kMinKeyBytes = MBEDTLS_BLOWFISH_MIN_KEY_BITS / 8;
constexpr int32_t kMaxKeyBytes = MBEDTLS_BLOWFISH_MAX_KEY_BITS / 8;

// Ties the key schedule to a scope, so that every return path in runCfb64 frees it; copying is
// deleted, which keeps the key material in one object.
class BlowfishContext {
public:
    BlowfishContext() { mbedtls_blowfish_init(&context); }
    ~BlowfishContext() { mbedtls_blowfish_free(&context); }
    BlowfishContext(const BlowfishContext&) = delete;
    BlowfishContext& operator=(const BlowfishContext&) = delete;
    mbedtls_blowfish_context* get() { return &context; }

private:
    mbedtls_blowfish_context context;
};

bool argumentsUsable(const unsigned char* key, int32_t keyLength, const unsigned char* input, unsigned char* output,
                     int32_t length)
{
    if (length < 0) {
        wxLogError("Blowfish: negative length %d", static_cast<int>(length));
        return false;
    }
    // Null buffers are accepted with length 0, since nothing is then read or written.
    if (length > 0 && (!input || !output)) {
        wxLogError("Blowfish: no buffer for %d bytes", static_cast<int>(length));
        return false;
    }
    if (!key || keyLength < kMinKeyBytes || keyLength > kMaxKeyBytes) {
        wxLogError("Blowfish: key of %d bytes refused (keys are %d to %d bytes)", static_cast<int>(keyLength),
                   static_cast<int>(kMinKeyBytes), static_cast<int>(kMaxKeyBytes));
        return false;
    }
    return true;
}

// A refused call leaves no plaintext behind in an output buffer that the
// caller might send without looking at the result.
void zeroOutput(unsigned char* output, int32_t length)
{
    // Refused arguments come here too: the pointer may be null, and a negative length would turn
    // into a huge count as size_t. When output and input are the same buffer, the input is wiped
    // as well.
    if (output && length > 0)
        std::memset(output, 0, static_cast<size_t>(length));
}

bool runCfb64(int mode, const unsigned char* key, int32_t keyLength, const unsigned char* input, unsigned char* output,
              int32_t length)
{
    if (!argumentsUsable(key, keyLength, input, output, length)) {
        zeroOutput(output, length);
        return false;
    }
    BlowfishContext context;
    // The key size is passed in bits: a 16-byte key goes in as 128.
    int rc = mbedtls_blowfish_setkey(context.get(), key, static_cast<unsigned>(keyLength) * 8);
    if (rc != 0) {
        wxLogError("Blowfish: key set-up failed (-0x%04x)", static_cast<unsigned>(-rc));
        zeroOutput(output, length);
        return false;
    }
    // Standing after the key set-up, this lets an empty message succeed only with a usable key.
    if (length == 0)
        return true;
    // The library changes the vector and the offset as it works, so each call needs its own copy,
    // starting at offset 0.
    std::array<unsigned char, MBEDTLS_BLOWFISH_BLOCKSIZE> iv = kChannelIv;
    size_t ivOffset = 0;
    rc = mbedtls_blowfish_crypt_cfb64(context.get(), mode, static_cast<size_t>(length), &ivOffset, iv.data(), input,
                                      output);
    if (rc != 0) {
        wxLogError("Blowfish: CFB64 operation failed (-0x%04x)", static_cast<unsigned>(-rc));
        zeroOutput(output, length);
        return false;
    }
    return true;
}
} // namespace

bool blowfishEncrypt(const unsigned char* key, int32_t keyLength, const unsigned char* input, unsigned char* output,
                     int32_t length)
{
    return runCfb64(MBEDTLS_BLOWFISH_ENCRYPT, key, keyLength, input, output, length);
}

bool blowfishDecrypt(const unsigned char* key, int32_t keyLength, const unsigned char* input, unsigned char* output,
                     int32_t length)
{
    // CFB uses the block cipher's forward direction both ways; the mode tells which side holds the
    // ciphertext that is fed back into the vector.
    return runCfb64(MBEDTLS_BLOWFISH_DECRYPT, key, keyLength, input, output, length);
}
