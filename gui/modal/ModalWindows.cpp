#include "gui/modal/ModalWindows.h"

#include "contract/ThreadEvents.h"
#include "platform/LoadableModule.h"

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {
// The native toolkit's answer of a dialog's Cancel button.
constexpr int kNativeCancel = -6;
constexpr const char* kNativeToolkit = "libgtk-3.so.0";

using NativeRespond = void (*)(void* nativeDialog, int response);

NativeRespond nativeRespond()
{
    static const NativeRespond respond = [] {
        std::string error;
        const std::unique_ptr<platform::LoadableModule> toolkit =
            platform::LoadableModule::alreadyLoaded(kNativeToolkit, &error);
        void* entry = toolkit ? toolkit->symbol("gtk_dialog_response", &error) : nullptr;
        if (!entry)
            wxLogError("The open message boxes cannot be ended: %s", error);
        return reinterpret_cast<NativeRespond>(entry);
    }();
    return respond;
}

// The message box runs the native dialog's own loop, which EndModal does
// not reach: the native dialog exists exactly while that loop runs, and it
// is given the answer of its Cancel button. Every other dialog runs the
// toolkit's modal loop.
bool isNativeBox(wxDialog& dialog)
{
    return !dialog.IsModal() && dynamic_cast<wxMessageDialog*>(&dialog) != nullptr;
}

bool loopRuns(wxDialog& dialog)
{
    return dialog.IsModal() || (isNativeBox(dialog) && dialog.GetHandle() != nullptr);
}

void endLoop(wxDialog& dialog)
{
    if (dialog.IsModal()) {
        dialog.EndModal(wxID_CANCEL);
        return;
    }
    if (NativeRespond respond = nativeRespond())
        respond(dialog.GetHandle(), kNativeCancel);
}
} // namespace

ModalWindows::ModalWindows()
{
    Register();
}

ModalWindows::~ModalWindows()
{
    Unregister();
}

size_t ModalWindows::openCount() const
{
    return dialogs.size() + static_cast<size_t>(scopes);
}

int ModalWindows::Enter(wxDialog* dialog)
{
    if (endRequested)
        return wxID_CANCEL;
    dialogs.emplace_back(dialog);
    return wxID_NONE;
}

void ModalWindows::Exit(wxDialog* dialog)
{
    const auto last = std::find(dialogs.rbegin(), dialogs.rend(), dialog);
    if (last != dialogs.rend())
        dialogs.erase(std::next(last).base());
    if (endRequested)
        endInnermost();
    closed();
}

void ModalWindows::forgetEnded()
{
    dialogs.erase(std::remove_if(dialogs.begin(), dialogs.end(),
                                 [](const wxWeakRef<wxDialog>& dialog) { return !dialog || !loopRuns(*dialog); }),
                  dialogs.end());
}

bool ModalWindows::endAll(std::function<void()> then)
{
    endRequested = true;
    forgetEnded();
    if (openCount() == 0)
        return true;
    resume = std::move(then);
    endInnermost();
    return false;
}

// One at a time, from the inside out: a loop ends only when it is the
// innermost one running (the toolkit's request to end a loop reaches the
// innermost), so the next one is ended once this one has returned.
void ModalWindows::endInnermost()
{
    forgetEnded();
    if (!dialogs.empty())
        endLoop(*dialogs.back());
}

void ModalWindows::closed()
{
    if (!endRequested || openCount() != 0 || !resume)
        return;
    // Queued: this runs on the way out of the last loop, inside the code
    // that opened it.
    std::function<void()> next = std::move(resume);
    resume = nullptr;
    appObject()->CallAfter(next);
}

ModalWindows::Scope::Scope(ModalWindows& windows) : windows(windows), entered(!windows.endRequested)
{
    if (entered)
        ++windows.scopes;
}

ModalWindows::Scope::~Scope()
{
    if (!entered)
        return;
    --windows.scopes;
    windows.closed();
}
