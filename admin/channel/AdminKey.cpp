/*
 * Hands the password-derived key to Blowfish to encipher outgoing bytes and decipher incoming
 * ones. The key bytes go along with each call, so one object can serve several texts in turn.
 */
#include "admin/channel/AdminKey.h"

#include "admin/channel/SecretBytes.h"
#include "foundation/Blowfish.h"

#include <algorithm>
#include <limits>

namespace {
constexpr size_t kMaxCipherBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

// "abc" becomes 61 62 63 and five zero bytes; a password of eight bytes or more is copied as it
// is.
AdminKey::AdminKey(const std::string& utf8Password) : key(std::max(kMinBytes, utf8Password.size()), 0)
{
    std::copy(utf8Password.begin(), utf8Password.end(), key.begin());
}

AdminKey::~AdminKey()
{
    wipeSecret(key);
}

bool AdminKey::encipher(const std::vector<uint8_t>& plain, std::vector<uint8_t>& cipher) const
{
    cipher.assign(plain.size(), 0);
    // The cipher takes its length as int32_t, so a longer text is refused before the cast could
    // turn it negative.
    if (plain.size() > kMaxCipherBytes)
        return false;
    if (plain.empty())
        return true;
    return blowfishEncrypt(key.data(), static_cast<int32_t>(key.size()), plain.data(), cipher.data(),
                           static_cast<int32_t>(plain.size()));
}

bool AdminKey::decipher(const uint8_t* cipher, size_t size, std::vector<uint8_t>& plain) const
{
    plain.assign(size, 0);
    if (size > kMaxCipherBytes)
        return false;
    if (size == 0)
        return true;
    return blowfishDecrypt(key.data(), static_cast<int32_t>(key.size()), cipher, plain.data(),
                           static_cast<int32_t>(size));
}
