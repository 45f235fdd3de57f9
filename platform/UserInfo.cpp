/*
 * Finds a login's full name in the account database, unless another backend is installed. The
 * look-up uses the re-entrant getpwnam_r with a buffer of its own, so concurrent calls share no
 * result storage.
 */
#include "platform/UserInfo.h"

#include <atomic>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {
constexpr size_t kFallbackBufferSize = 16384;
constexpr size_t kLargestBufferSize = 1 << 20;

class PasswdUserInfo : public UserInfo {
public:
    bool fullName(const std::string& login, std::string* name) override
    {
        if (login.empty() || !name)
            return false;
        // sysconf gives -1 when the system names no size, and the value is only a suggestion, so
        // the loop below can still enlarge the buffer.
        long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : kFallbackBufferSize);
        for (;;) {
            struct passwd entry { };
            struct passwd* found = nullptr;
            int rc = ::getpwnam_r(login.c_str(), &entry, buffer.data(), buffer.size(), &found);
            // ERANGE means the entry did not fit. The buffer doubles, from 16384 to 32768 and so
            // on, until it has reached 1048576 bytes; after that ERANGE counts as failure.
            if (rc == ERANGE && buffer.size() < kLargestBufferSize) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            // A return code of 0 with a null result means that the login has no entry.
            if (rc != 0 || !found)
                return false;
            *name = gecosFullName(found->pw_gecos);
            return true;
        }
    }

private:
    // GECOS holds "full name,office,phone,...": the full name is the first field.
    static std::string gecosFullName(const char* gecos)
    {
        if (!gecos)
            return std::string();
        std::string field(gecos);
        size_t comma = field.find(',');
        // "Full Name,Office 2" gives "Full Name", and a field without a comma is taken whole.
        return comma == std::string::npos ? field : field.substr(0, comma);
    }
};

PasswdUserInfo& systemBackend()
{
    static PasswdUserInfo backend;
    return backend;
}

std::atomic<UserInfo*> installedUserInfo{nullptr};
} // namespace

UserInfo& userInfo()
{
    UserInfo* backend = installedUserInfo.load();
    return backend ? *backend : systemBackend();
}

void setUserInfo(UserInfo* backend)
{
    installedUserInfo.store(backend);
}

} // namespace platform
