#pragma once
// The application's driver-link slot: empty until the driver link is loaded on
// the first request that needs it. Connections and protocol handlers keep a
// pointer to the slot, not to the link, and read it at each use from their
// own threads, hence the atomic.

#include "core/session/DriverLinkPort.h"

#include <atomic>

using DriverSlot = std::atomic<DriverLinkPort*>;
