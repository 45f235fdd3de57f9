/*
 * Lists the network interfaces with their IPv4 addresses, either from getifaddrs or from a list or
 * failure set by a test. listAdapters looks at the injected state first, under its mutex, and
 * reads the system only when neither is set, after releasing that mutex. On the system path each
 * entry is matched to an adapter by name, then adds its address to it.
 */
#include "platform/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace platform {
namespace {

constexpr int kWsaNoBufferSpace = 10055;

struct Injection {
    std::mutex mutex;
    std::optional<std::vector<AdapterInfo>> adapters;
    int failure = 0;
};

Injection& injection()
{
    static Injection state;
    return state;
}

bool isTeredoName(const std::string& name)
{
    return name.rfind("teredo", 0) == 0;
}

// The reference points into the vector and holds only until the next push_back, so the caller uses
// it at once.
AdapterInfo& adapterNamed(std::vector<AdapterInfo>& list, const ifaddrs* entry)
{
    auto found =
        std::find_if(list.begin(), list.end(), [&](const AdapterInfo& a) { return a.name == entry->ifa_name; });
    if (found != list.end())
        return *found;
    AdapterInfo info;
    info.name = entry->ifa_name;
    info.operationalUp = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
    info.teredoTunnel = isTeredoName(info.name);
    list.push_back(info);
    return list.back();
}

void addIpv4(AdapterInfo& adapter, const ifaddrs* entry)
{
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
        return;
    AdapterAddress slot;
    slot.address = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET)
        slot.netmask = *reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
    else {
        // No mask known: only the address itself counts as on the link.
        slot.netmask.sin_family = AF_INET;
        // All ones reads the same in either byte order, so this needs no htonl.
        slot.netmask.sin_addr.s_addr = 0xFFFFFFFFu;
    }
    adapter.ipv4.push_back(slot);
}

} // namespace

bool InterfaceAddresses::listAdapters(std::vector<AdapterInfo>& out, int* error)
{
    out.clear();
    {
        Injection& inj = injection();
        std::lock_guard<std::mutex> lock(inj.mutex);
        // A failure wins over an injected list when both are set.
        if (inj.failure != 0) {
            if (error)
                *error = inj.failure;
            return false;
        }
        if (inj.adapters) {
            out = *inj.adapters;
            return true;
        }
    }
    return readSystemAdapters(out, error);
}

bool InterfaceAddresses::readSystemAdapters(std::vector<AdapterInfo>& out, int* error)
{
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) {
        if (error)
            *error = errno == ENOMEM ? kWsaNoBufferSpace : errno;
        return false;
    }
    // Entries come per interface and family; the first entry of an interface
    // fixes its place, so the order is the system's interface order.
    for (const ifaddrs* entry = head; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        // adapterNamed runs before the address family is checked, so an interface without IPv4 is
        // still listed, with an empty ipv4.
        addIpv4(adapterNamed(out, entry), entry);
    }
    ::freeifaddrs(head);
    return true;
}

void InterfaceAddresses::injectAdapters(const std::vector<AdapterInfo>& adapters)
{
    Injection& inj = injection();
    std::lock_guard<std::mutex> lock(inj.mutex);
    inj.adapters = adapters;
    // Without this, a failure injected earlier would hide the new list.
    inj.failure = 0;
}

void InterfaceAddresses::injectFailure(int errorCode)
{
    Injection& inj = injection();
    std::lock_guard<std::mutex> lock(inj.mutex);
    // An injected list is kept beneath the failure; injecting 0 brings it back into view.
    inj.failure = errorCode;
}

void InterfaceAddresses::clearInjection()
{
    Injection& inj = injection();
    std::lock_guard<std::mutex> lock(inj.mutex);
    inj.adapters.reset();
    inj.failure = 0;
}

AdapterAddress InterfaceAddresses::makeAddress(const std::string& dotted, unsigned prefixLength)
{
    AdapterAddress slot;
    slot.address.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted.c_str(), &slot.address.sin_addr);
    slot.netmask.sin_family = AF_INET;
    // Prefix 24 leaves 8 host bits: 1 << 8 is 256, less 1 is 0xFF, inverted 0xFFFFFF00, which is
    // 255.255.255.0. Prefix 0 has its own case because shifting a 32-bit value by 32 is undefined,
    // and above 32 the subtraction would wrap.
    uint32_t mask = prefixLength == 0 ? 0u : (prefixLength >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefixLength)) - 1u));
    slot.netmask.sin_addr.s_addr = htonl(mask);
    return slot;
}

} // namespace platform
