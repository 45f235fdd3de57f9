#pragma once
// The application's driver-link slot: empty until the driver link is loaded on
// the first request that needs it. Connections and protocol handlers keep a
// pointer to the slot, not to the link, and read it at each use from their
// own threads, hence the atomic.

#include <atomic>

class ClientDriver;
using DriverSlot = std::atomic<ClientDriver*>;
