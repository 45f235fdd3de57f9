/*
 * Drains the toolkit's queues from inside a test, with or without an active event loop.
 */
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

void pumpPending()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // Limited to 50 rounds, so that a handler which keeps queuing events cannot hold the test
    // here.
    for (int i = 0; i < 50 && loop && loop->Pending(); ++i)
        loop->Dispatch();
    // With true, a nested Yield returns quietly instead of asserting.
    if (wxTheApp)
        wxTheApp->Yield(true);
    dispatchOnce(0);
}

} // namespace testing_support
