/*
 * Copies the resolver's answer for one host and service into entries that own their bytes, so
 * callers hold no pointer into memory that needs freeaddrinfo.
 */
#include "platform/AddressResolution.h"

#include <netdb.h>

#include <cstring>

namespace platform {

int resolveAddresses(const char* host, const char* service, const AddressHints& hints, AddressList& out)
{
    addrinfo want{};
    want.ai_flags = hints.flags;
    want.ai_family = hints.family;
    want.ai_socktype = hints.socketType;
    want.ai_protocol = hints.protocol;
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(host, service, &want, &list);
    // A failed lookup yields no list to free, and out keeps what it held, since entries are only
    // appended after this point.
    if (result != 0)
        return result;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ResolvedAddress entry;
        entry.family = a->ai_family;
        entry.socketType = a->ai_socktype;
        entry.protocol = a->ai_protocol;
        std::memcpy(&entry.address, a->ai_addr, a->ai_addrlen);
        entry.addressLength = a->ai_addrlen;
        out.push_back(entry);
    }
    ::freeaddrinfo(list);
    return 0;
}

} // namespace platform
