#pragma once
// The stand-in of the system's per-account data protection: bytes sealed
// with AES-256-GCM under a random key of the account, kept in a file of its
// own (owner-only, 0600) under the platform root, apart from whatever holds
// the sealed bytes. A sealed value opens only with the key it was made
// with: another account's key, or a changed byte, gives a failure.
//
//   platform::DataProtection protection = platform::DataProtection::forCurrentUser();
//   std::string sealed;
//   if (protection.protect("secret", &sealed)) ... store sealed ...
//   std::string clear;
//   if (protection.unprotect(sealed, &clear)) ... use clear ...

#include <array>
#include <cstdint>
#include <string>

namespace platform {

class DataProtection {
public:
    static constexpr size_t KeySize = 32;

    // The key file "protection/<uid>.key" under the platform root.
    static DataProtection forCurrentUser();
    // The key in that file; made on the first protect when missing.
    explicit DataProtection(std::string keyFile);

    // False (and nothing sealed) when no key can be read or made.
    bool protect(const std::string& clear, std::string* sealed);
    // False for a value not sealed with this key, damaged, or without a key.
    bool unprotect(const std::string& sealed, std::string* clear);

    const std::string& keyFilePath() const { return keyFile; }

private:
    using Key = std::array<uint8_t, KeySize>;
    // Reads the key; makes it first when `create` and the file is missing.
    // A file that is not a private regular file of this account is refused.
    bool loadKey(bool create, Key* key);
    bool readKey(Key* key);
    bool makeKey();

    std::string keyFile;
};

} // namespace platform
