#pragma once
// ListenSocketLayer over POSIX sockets; errno becomes the Windows Sockets
// code (winsockFromErrno).

#include "platform/ListenSocketLayer.h"

namespace platform {

class ListenSocketLayerPosix : public ListenSocketLayer {
public:
    // Every call of ListenSocketLayer.
#define LISTEN_CALL(result, name, parameters) result name parameters override;
#include "platform/ListenSocketLayerCalls.def"

    static constexpr size_t HostTextSize = 1025;
    static constexpr size_t ServiceTextSize = 32;
};

} // namespace platform
