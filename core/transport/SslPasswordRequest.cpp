#include "core/transport/SslPasswordRequest.h"

#include "app/events/ThreadEvents.h"
#include "payloads/GetPasswordPayload.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Rendezvous {
    std::mutex mutex;
    std::condition_variable condition;
    bool answered = false;
    wxString answer;

    bool isAnswered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answered;
    }
};

// Rendezvous whose asker gave up; each leaves once its handler has answered.
class ParkedRendezvous {
public:
    void park(std::unique_ptr<Rendezvous> rendezvous)
    {
        std::lock_guard<std::mutex> lock(mutex);
        releaseAnswered();
        parked.push_back(std::move(rendezvous));
    }
    void sweep()
    {
        std::lock_guard<std::mutex> lock(mutex);
        releaseAnswered();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        releaseAnswered();
        return parked.size();
    }

private:
    // The handler signals under the rendezvous lock, so an answer seen under
    // that lock means the handler is done with the objects.
    void releaseAnswered()
    {
        std::vector<std::unique_ptr<Rendezvous>> waiting;
        for (auto& r : parked) {
            if (!r->isAnswered())
                waiting.push_back(std::move(r));
        }
        parked.swap(waiting);
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<Rendezvous>> parked;
};

ParkedRendezvous& parkedRendezvous()
{
    static ParkedRendezvous instance;
    return instance;
}

} // namespace

SslPasswordRequest::Outcome SslPasswordRequest::ask(const wxString& prompt,
                                                    const std::function<bool()>& abandoned, wxString& answer)
{
    answer.clear();
    parkedRendezvous().sweep();
    if (!appObject() || (abandoned && abandoned()))
        return Outcome::Abandoned;

    auto rendezvous = std::make_unique<Rendezvous>();
    GetPasswordPayload payload;
    payload.prompt = prompt;
    payload.mutex = &rendezvous->mutex;
    payload.condition = &rendezvous->condition;
    payload.answered = &rendezvous->answered;
    payload.answer = &rendezvous->answer;
    postThreadEventPayload(appObject(), EVT_ID_GET_SSL_PASSWORD, payload);

    {
        std::unique_lock<std::mutex> lock(rendezvous->mutex);
        while (!rendezvous->answered) {
            rendezvous->condition.wait_for(lock, PollInterval);
            if (rendezvous->answered)
                break;
            // Tested without the rendezvous lock: the test may take locks of
            // its own, and the handler needs this one to answer.
            lock.unlock();
            bool giveUp = abandoned && abandoned();
            lock.lock();
            if (giveUp && !rendezvous->answered) {
                lock.unlock();
                parkedRendezvous().park(std::move(rendezvous));
                return Outcome::Abandoned;
            }
        }
        answer = rendezvous->answer;
    }
    return Outcome::Answered;
}

size_t SslPasswordRequest::parkedCount()
{
    return parkedRendezvous().count();
}
