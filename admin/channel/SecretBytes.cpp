/*
 * Zeroes secret bytes in place through mbedtls; the string and vector forms overwrite first and
 * only then empty the container.
 */
#include "admin/channel/SecretBytes.h"

#include <mbedtls/platform_util.h>

void wipeSecret(void* data, size_t size)
{
    if (data && size)
        mbedtls_platform_zeroize(data, size);
}

void wipeSecret(std::string& text)
{
    wipeSecret(text.data(), text.size());
    text.clear();
}

void wipeSecret(std::vector<uint8_t>& bytes)
{
    wipeSecret(bytes.data(), bytes.size());
    bytes.clear();
}
