/*
 * Keeps one map of passwords behind a mutex, which each operation holds for its whole duration.
 */
#include "core/transport/SslPasswordCache.h"

#include <map>
#include <mutex>

namespace {

struct Cache {
    std::mutex mutex;
    std::map<wxString, std::string> passwords;
};

Cache& cache()
{
    // Built on first use, which the language makes thread-safe, so concurrent first connections
    // share one instance.
    static Cache instance;
    return instance;
}

} // namespace

bool SslPasswordCache::find(const wxString& path, std::string& password)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.passwords.find(path);
    if (it == c.passwords.end())
        return false;
    // Copied under the lock, because a concurrent store may replace the map's text.
    password = it->second;
    return true;
}

void SslPasswordCache::store(const wxString& path, const std::string& password)
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.passwords[path] = password;
}

void SslPasswordCache::clearForTests()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.passwords.clear();
}
