#include "platform/SocketLayer.h"

#include "platform/SocketLayerPosix.h"

#include <atomic>

namespace platform {

namespace {

SocketLayerPosix& posixLayer()
{
    static SocketLayerPosix layer;
    return layer;
}

std::atomic<SocketLayer*> installed{nullptr};

} // namespace

SocketLayer& socketLayer()
{
    SocketLayer* layer = installed.load();
    return layer ? *layer : posixLayer();
}

SocketLayer* installSocketLayer(SocketLayer* layer)
{
    SocketLayer* previous = installed.exchange(layer);
    return previous ? previous : &posixLayer();
}

} // namespace platform
