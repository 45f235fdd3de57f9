#pragma once
// The TLS reverse listener: ReverseLookupService on
// "/General/SSLReverseLookupPort" (17624), whose accepted sockets become TLS
// transports on which the client runs the TLS client handshake at once.

#include "core/discovery/ReverseLookupService.h"

class SSLReverseLookupService : public ReverseLookupService {
public:
    explicit SSLReverseLookupService(Application* app);
};
