#pragma once
// The server side of the sockets the client uses (reverse listeners), and
// the wait for a socket to become readable (TLS reads wait with it, outside
// their lock). Shaped like SocketLayer: every call sets the calling thread's
// last socket error to a Windows Sockets code (SocketErrors.h). Opening,
// Nagle, shutdown, close and the resolver are SocketLayer's.
//
// The layer in use is process-wide: listenSocketLayer() gives it; tests put
// a ListenFaultInjector in front of the POSIX layer to make calls fail.

#include "platform/SocketLayer.h"

#include <sys/socket.h>

#include <string>

namespace platform {

class ListenSocketLayer {
public:
    virtual ~ListenSocketLayer() = default;

#define LISTEN_CALL(result, name, parameters) virtual result name parameters = 0;
#include "platform/ListenSocketLayerCalls.def"
};

ListenSocketLayer& listenSocketLayer();
// Installs a layer (null: back to the POSIX one); gives the previous one.
// Only while no call of the layer runs.
ListenSocketLayer* installListenSocketLayer(ListenSocketLayer* layer);

} // namespace platform
