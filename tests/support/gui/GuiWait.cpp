#include "tests/support/gui/GuiWait.h"

#include <wx/app.h>
#include <wx/evtloop.h>

namespace testing_support {

namespace {
void dispatchOnce(unsigned long timeoutMs)
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop)
        loop->DispatchTimeout(timeoutMs);
    if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
    }
}
} // namespace

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        dispatchOnce(10);
    }
    return true;
}

void pumpPending()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (int i = 0; i < 50 && loop && loop->Pending(); ++i)
        loop->Dispatch();
    if (wxTheApp)
        wxTheApp->Yield(true);
    dispatchOnce(0);
}

} // namespace testing_support
