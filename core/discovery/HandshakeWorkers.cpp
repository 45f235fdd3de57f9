#include "core/discovery/HandshakeWorkers.h"

#include <algorithm>

HandshakeWorkers::HandshakeWorkers(size_t capacity) : capacity(capacity)
{
    workers.reserve(capacity);
}

HandshakeWorkers::~HandshakeWorkers()
{
    joinAll();
}

bool HandshakeWorkers::start(std::function<void()> job)
{
    joinFinished();
    if (workers.size() >= capacity)
        return false;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), finished] {
        job();
        *finished = true;
    });
    workers.push_back({std::move(thread), std::move(finished)});
    return true;
}

void HandshakeWorkers::joinAll()
{
    for (Worker& worker : workers)
        worker.thread.join();
    workers.clear();
}

void HandshakeWorkers::joinFinished()
{
    auto done = std::partition(workers.begin(), workers.end(), [](const Worker& w) { return !w.finished->load(); });
    for (auto it = done; it != workers.end(); ++it)
        it->thread.join();
    workers.erase(done, workers.end());
}
