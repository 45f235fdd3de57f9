#include "core/transport/SslPasswordRequest.h"

#include "contract/ThreadEvents.h"
#include "payloads/PasswordRendezvous.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

// Rendezvous whose asker gave up; each leaves once its handler has answered.
class ParkedRendezvous {
public:
    void park(std::unique_ptr<PasswordRendezvous> rendezvous)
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
    void releaseAnswered()
    {
        std::vector<std::unique_ptr<PasswordRendezvous>> waiting;
        for (auto& r : parked) {
            if (!r->isAnswered())
                waiting.push_back(std::move(r));
        }
        parked.swap(waiting);
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<PasswordRendezvous>> parked;
};

ParkedRendezvous& parkedRendezvous()
{
    static ParkedRendezvous instance;
    return instance;
}

} // namespace

SslPasswordRequest::Outcome SslPasswordRequest::ask(const wxString& prompt, const std::function<bool()>& abandoned,
                                                    wxString& answer)
{
    answer.clear();
    parkedRendezvous().sweep();
    if (!appObject() || (abandoned && abandoned()))
        return Outcome::Abandoned;

    auto rendezvous = std::make_unique<PasswordRendezvous>();
    postEvent<EVT_ID_GET_SSL_PASSWORD>(appObject(), rendezvous->request(prompt));
    while (!rendezvous->waitFor(PollInterval, answer)) {
        // Tested without the rendezvous lock: the test may take locks of its
        // own, and the handler needs that one to answer.
        if (!abandoned || !abandoned())
            continue;
        // An answer that came meanwhile is still taken.
        if (rendezvous->waitFor(std::chrono::milliseconds(0), answer))
            break;
        parkedRendezvous().park(std::move(rendezvous));
        return Outcome::Abandoned;
    }
    return Outcome::Answered;
}

size_t SslPasswordRequest::parkedCount()
{
    return parkedRendezvous().count();
}
