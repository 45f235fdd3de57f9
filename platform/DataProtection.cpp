/*
 * Seals strings under a key file of the account and opens them again. Both directions load the key
 * from disk on each call and keep it only in a wiped buffer, so an object holds nothing but the
 * path. Sealing may create a missing key; opening never does, since a new key could not open an
 * old value. Output strings are assigned only once the cipher step has succeeded.
 */
#include "platform/DataProtection.h"

#include "platform/PlatformRoot.h"

#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace platform {

namespace {
// Sealed form: version, nonce, tag, cipher text.
constexpr uint8_t kVersion = 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kHeaderSize = 1 + kNonceSize + kTagSize;
// Binds a sealed value to its purpose, so that bytes sealed for anything
// else under the same key do not open here.
const unsigned char kContext[] = "zrclient data protection 1";

bool fillRandom(uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads or writes all `size` bytes, going on after an interruption.
template <class Transfer>
bool transferAll(int fd, uint8_t* data, size_t size, Transfer transfer)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = transfer(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too: on a read it means the file ended before size bytes.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

class Gcm {
public:
    Gcm() { mbedtls_gcm_init(&context); }
    ~Gcm() { mbedtls_gcm_free(&context); }
    Gcm(const Gcm&) = delete;
    Gcm& operator=(const Gcm&) = delete;
    bool setKey(const uint8_t* key, size_t size)
    {
        return mbedtls_gcm_setkey(&context, MBEDTLS_CIPHER_ID_AES, key, static_cast<unsigned>(size * 8)) == 0;
    }
    mbedtls_gcm_context context;
};

// Clears the key on every way out of the scope, early returns included.
template <class Key>
struct Wiped {
    Key value{};
    ~Wiped() { mbedtls_platform_zeroize(value.data(), value.size()); }
};
} // namespace

DataProtection DataProtection::forCurrentUser()
{
    std::string path = platformPath("protection/" + std::to_string(::geteuid()) + ".key");
    return DataProtection(path);
}

DataProtection::DataProtection(std::string file) : keyFile(std::move(file)) { }

bool DataProtection::readKey(Key* key)
{
    int fd = ::open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Checking the open descriptor rather than the path ties the result to the very file that is
    // read. Mode 0600 passes, while 0640 leaves 040 under the mask and is refused.
    struct stat info { };
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) == 0 && info.st_size == static_cast<off_t>(KeySize);
    ok = ok && transferAll(fd, key->data(), KeySize, [](int f, uint8_t* p, size_t n) { return ::read(f, p, n); });
    ::close(fd);
    if (!ok)
        std::fprintf(stderr, "The data protection key %s is not a private key file of this account\n", keyFile.c_str());
    return ok;
}

bool DataProtection::makeKey()
{
    Wiped<Key> fresh;
    if (!fillRandom(fresh.value.data(), fresh.value.size()))
        return false;
    // Exclusive: of two processes that make the key at once, one wins and
    // the other reads the winner's key.
    int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    bool ok =
        transferAll(fd, fresh.value.data(), KeySize, [](int f, uint8_t* p, size_t n) { return ::write(f, p, n); });
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    // A partial file must go: loadKey would find it present and never make a new one, and readKey
    // would refuse its size each time.
    if (!ok)
        ::unlink(keyFile.c_str());
    return ok;
}

bool DataProtection::loadKey(bool create, Key* key)
{
    if (keyFile.empty())
        return false;
    struct stat info { };
    // lstat sees a link itself, so a dangling one counts as present and no key is made; readKey
    // then refuses it through O_NOFOLLOW.
    if (::lstat(keyFile.c_str(), &info) != 0) {
        if (errno != ENOENT || !create || !makeKey())
            return false;
    }
    return readKey(key);
}

bool DataProtection::protect(const std::string& clear, std::string* sealed)
{
    Wiped<Key> key;
    if (!loadKey(true, &key.value))
        return false;
    // The header is 1 + 12 + 16 = 29 bytes, so "secret" seals to 35: version at 0, nonce at 1, tag
    // at 13, cipher text from 29.
    std::vector<uint8_t> out(kHeaderSize + clear.size());
    out[0] = kVersion;
    uint8_t* nonce = out.data() + 1;
    uint8_t* tag = nonce + kNonceSize;
    uint8_t* body = tag + kTagSize;
    // Each call needs a fresh nonce, because GCM loses its protection when one repeats under the
    // same key; equal texts therefore seal to different bytes.
    if (!fillRandom(nonce, kNonceSize))
        return false;
    Gcm gcm;
    if (!gcm.setKey(key.value.data(), key.value.size()))
        return false;
    if (mbedtls_gcm_crypt_and_tag(&gcm.context, MBEDTLS_GCM_ENCRYPT, clear.size(), nonce, kNonceSize, kContext,
                                  sizeof kContext - 1, reinterpret_cast<const unsigned char*>(clear.data()), body,
                                  kTagSize, tag) != 0)
        return false;
    sealed->assign(reinterpret_cast<const char*>(out.data()), out.size());
    return true;
}

bool DataProtection::unprotect(const std::string& sealed, std::string* clear)
{
    // Exactly 29 bytes is a valid length and stands for an empty text. The size test comes first
    // so that the version byte can be read.
    if (sealed.size() < kHeaderSize || static_cast<uint8_t>(sealed[0]) != kVersion)
        return false;
    Wiped<Key> key;
    if (!loadKey(false, &key.value))
        return false;
    const auto* in = reinterpret_cast<const uint8_t*>(sealed.data());
    const uint8_t* nonce = in + 1;
    const uint8_t* tag = nonce + kNonceSize;
    const uint8_t* body = tag + kTagSize;
    const size_t size = sealed.size() - kHeaderSize;
    std::vector<uint8_t> out(size);
    Gcm gcm;
    if (!gcm.setKey(key.value.data(), key.value.size()))
        return false;
    // The context must match the one used in protect byte for byte, or the tag check fails;
    // changing it makes stored values unopenable.
    if (mbedtls_gcm_auth_decrypt(&gcm.context, size, nonce, kNonceSize, kContext, sizeof kContext - 1, tag, kTagSize,
                                 body, out.data()) != 0) {
        mbedtls_platform_zeroize(out.data(), out.size());
        return false;
    }
    clear->assign(reinterpret_cast<const char*>(out.data()), out.size());
    mbedtls_platform_zeroize(out.data(), out.size());
    return true;
}

} // namespace platform
