/*
 * Runs each job on a thread of its own and reclaims threads lazily. Every start first joins the
 * workers whose finished flag is set, then tests the total and per-peer limits, so ended jobs do
 * not count against them.
 */
#include "core/discovery/HandshakeWorkers.h"

#include <algorithm>

HandshakeWorkers::HandshakeWorkers(size_t capacity, size_t perPeer) : capacity(capacity), perPeer(perPeer)
{
    workers.reserve(capacity);
}

HandshakeWorkers::~HandshakeWorkers()
{
    joinAll();
}

HandshakeWorkers::Start HandshakeWorkers::start(const std::string& peer, std::function<void()> job)
{
    joinFinished();
    if (workers.size() >= capacity)
        return Start::Full;
    const auto ofPeer = std::count_if(workers.begin(), workers.end(), [&](const Worker& w) { return w.peer == peer; });
    if (static_cast<size_t>(ofPeer) >= perPeer)
        return Start::PeerFull;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared with the thread because the Worker holding it may move within the vector
    // while the job runs.
    std::thread thread([job = std::move(job), finished] {
        job();
        *finished = true;
    });
    workers.push_back({std::move(thread), peer, std::move(finished)});
    return Start::Started;
}

void HandshakeWorkers::joinAll()
{
    for (Worker& worker : workers)
        worker.thread.join();
    workers.clear();
}

void HandshakeWorkers::joinFinished()
{
    // Running workers go to the front, so the joins wait only for threads whose job has returned.
    auto done = std::partition(workers.begin(), workers.end(), [](const Worker& w) { return !w.finished->load(); });
    for (auto it = done; it != workers.end(); ++it)
        it->thread.join();
    workers.erase(done, workers.end());
}
