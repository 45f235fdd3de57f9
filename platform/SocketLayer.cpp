/*
 * Keeps the process-wide choice of socket layer in one atomic pointer, where null stands for the
 * POSIX layer built on first use.
 */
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

std::atomic<SocketLayer*> installedSocketLayer{nullptr};

} // namespace

SocketLayer& socketLayer()
{
    SocketLayer* layer = installedSocketLayer.load();
    return layer ? *layer : posixLayer();
}

SocketLayer* installSocketLayer(SocketLayer* layer)
{
    // The exchange returns exactly the layer it replaced, and null becomes the POSIX layer so that
    // the caller has something to restore.
    SocketLayer* previous = installedSocketLayer.exchange(layer);
    return previous ? previous : &posixLayer();
}

} // namespace platform
