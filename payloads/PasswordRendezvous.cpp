/*
 * Passes one answer from a handler to a blocked asking thread. The payload made by request() holds
 * only pointers into the rendezvous, so the handler writes straight into the asker's object, which
 * must stay alive until then. Nothing here sets the flag back, so an object serves one question.
 */
#include "payloads/PasswordRendezvous.h"

#include <wx/log.h>

GetPasswordPayload PasswordRendezvous::request(const wxString& prompt)
{
    GetPasswordPayload payload;
    payload.prompt = prompt;
    payload.mutex = &mutex;
    payload.condition = &condition;
    payload.answered = &answered;
    payload.answer = &answerText;
    return payload;
}

wxString PasswordRendezvous::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return answered; });
    return answerText;
}

bool PasswordRendezvous::waitFor(std::chrono::milliseconds timeout, wxString& out)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The flag is tested once more at the deadline, so a last-moment answer still counts. On
    // false, out is untouched and a later answer may still arrive.
    if (!condition.wait_for(lock, timeout, [this] { return answered; }))
        return false;
    out = answerText;
    return true;
}

bool PasswordRendezvous::isAnswered()
{
    std::lock_guard<std::mutex> lock(mutex);
    return answered;
}

void PasswordRendezvous::answer(const GetPasswordPayload& payload, const wxString& text)
{
    if (payload.mutex == nullptr || payload.condition == nullptr || payload.answered == nullptr ||
        payload.answer == nullptr) {
        wxLogWarning("Password answer without a waiting request");
        return;
    }
    // Signalled under the mutex: once the waiter sees the flag it may destroy
    // the rendezvous, so nothing of it is touched after the unlock.
    std::lock_guard<std::mutex> lock(*payload.mutex);
    *payload.answer = text;
    *payload.answered = true;
    payload.condition->notify_all();
}

void PasswordRendezvous::cancel(const GetPasswordPayload& payload)
{
    // The waiter cannot tell this from an empty password given through answer().
    answer(payload, wxString());
}
