/*
 * Answers questions about the system from environment variables and uname, reading them afresh on
 * each call.
 */
#include "platform/SystemVersion.h"

#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

namespace platform {

namespace {
bool parsePart(const char*& text, int* out)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // An unmoved end pointer means no digits were found. A number too large for long is clamped by
    // strtol and then fails the upper bound, so the narrowing to int cannot overflow.
    if (end == text || value < 0 || value > 1000)
        return false;
    *out = static_cast<int>(value);
    text = end;
    return true;
}

bool named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}
} // namespace

WindowsVersion windowsVersion()
{
    WindowsVersion version;
    const char* text = std::getenv("ZR_WINDOWS_VERSION");
    if (!text || !*text)
        return version;
    // Parsing fills a separate copy so that malformed text yields the whole default, never a
    // mixture: "6" gives 6.0, while "6.x" and "6.1.2" both give 10.0.
    WindowsVersion given;
    const char* at = text;
    if (!parsePart(at, &given.major))
        return version;
    if (*at == '.') {
        ++at;
        if (!parsePart(at, &given.minor))
            return version;
    }
    return *at == '\0' ? given : version;
}

bool is64BitSystemUnder32BitBuild()
{
    if (sizeof(void*) >= 8)
        return false;
    utsname name{};
    if (::uname(&name) != 0)
        return false;
    return std::strstr(name.machine, "64") != nullptr;
}

bool displayAvailable()
{
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

} // namespace platform
