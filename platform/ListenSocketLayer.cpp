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

std::atomic<ListenSocketLayer*> installed{nullptr};

} // namespace

ListenSocketLayer& listenSocketLayer()
{
    ListenSocketLayer* layer = installed.load();
    return layer ? *layer : posixLayer();
}

ListenSocketLayer* installListenSocketLayer(ListenSocketLayer* layer)
{
    ListenSocketLayer* previous = installed.exchange(layer);
    return previous ? previous : &posixLayer();
}

} // namespace platform
