#pragma once
// The socket layer over POSIX sockets. Every call sets the thread's last
// socket error from errno through winsockFromErrno; sends never raise SIGPIPE.

#include "platform/SocketLayer.h"

namespace platform {

class SocketLayerPosix : public SocketLayer {
public:
    // Every call of SocketLayer.
#define SOCKET_CALL(result, name, parameters) result name parameters override;
#include "platform/SocketLayerCalls.def"
};

} // namespace platform
