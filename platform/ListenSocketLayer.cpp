/*
 * Holds the process-wide pointer to the listener layer in use, where null stands for the POSIX
 * layer.
 */
#include "platform/ListenSocketLayer.h"

#include "platform/ListenSocketLayerPosix.h"

#include <atomic>

namespace platform {

namespace {

ListenSocketLayerPosix& posixLayer()
{
    static ListenSocketLayerPosix layer;
    return layer;
}

std::atomic<ListenSocketLayer*> installedListenSocketLayer{nullptr};

} // namespace

ListenSocketLayer& listenSocketLayer()
{
    ListenSocketLayer* layer = installedListenSocketLayer.load();
    return layer ? *layer : posixLayer();
}

ListenSocketLayer* installListenSocketLayer(ListenSocketLayer* layer)
{
    ListenSocketLayer* previous = installedListenSocketLayer.exchange(layer);
    // Gives a usable layer even when none was installed, so the caller can forward to it and
    // reinstall it later.
    return previous ? previous : &posixLayer();
}

} // namespace platform
