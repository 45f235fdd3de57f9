#pragma once
// The key of the administration channel, made from the administrator
// password: its UTF-8 bytes, zero-filled to at least eight. The bytes are
// wiped when the key goes. Blowfish takes keys of up to 56 bytes, so a longer
// password has no key here: the channel refuses it rather than run with a
// key that the cipher would not set up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AdminKey {
public:
    static constexpr size_t kMinBytes = 8;
    static constexpr size_t kMaxBytes = 56;

    // utf8Password: the password as UTF-8 bytes; at most kMaxBytes of them.
    explicit AdminKey(const std::string& utf8Password);
    ~AdminKey();
    AdminKey(const AdminKey&) = delete;
    AdminKey& operator=(const AdminKey&) = delete;

    static bool fits(const std::string& utf8Password) { return utf8Password.size() <= kMaxBytes; }

    // Each call a cipher stream of its own; the result has the input's length.
    // False (and the output wiped) when the cipher refused.
    bool encipher(const std::vector<uint8_t>& plain, std::vector<uint8_t>& cipher) const;
    bool decipher(const uint8_t* cipher, size_t size, std::vector<uint8_t>& plain) const;

    const std::vector<uint8_t>& bytes() const { return key; }

private:
    std::vector<uint8_t> key;
};
