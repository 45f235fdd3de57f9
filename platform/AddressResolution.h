#pragma once
// The resolver call shared by the socket layers: getaddrinfo with the
// layer's hints, its answer copied into self-contained entries (entries
// without an address, or with one larger than sockaddr_storage, are left
// out) and the resolver's list released. Leaves the last socket error alone.

#include "platform/SocketLayer.h"

namespace platform {

// 0 and the addresses appended to `out` in the resolver's order, or the
// resolver's code (EAI_*). A null host or service passes none.
int resolveAddresses(const char* host, const char* service, const AddressHints& hints, AddressList& out);

} // namespace platform
