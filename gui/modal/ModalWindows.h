#pragma once
// The windows that run a loop of their own on the main thread while they
// are open: every modal dialog, message box, prompt and file picker the
// toolkit shows (it reports each one to this hook, whoever opens it), and
// the main window's popup menus (each marked with a Scope). The end of the
// program ends them, innermost first, and goes on with its teardown only
// once the last one has closed and the code that opened it has returned: a
// window torn down while a loop still runs inside it, or while its opener
// holds it on the stack, would be destroyed twice.

#include <wx/modalhook.h>
#include <wx/weakref.h>

#include <cstddef>
#include <functional>
#include <vector>

class wxDialog;

class ModalWindows : public wxModalDialogHook {
public:
    ModalWindows();
    ~ModalWindows() override;
    ModalWindows(const ModalWindows&) = delete;
    ModalWindows& operator=(const ModalWindows&) = delete;

    // Ends every open one with the answer its Cancel (or its close box)
    // gives, and refuses every new one from now on. True when none is open:
    // the caller goes on at once. Otherwise `resume` is queued on the
    // application object once the last one has closed, to run from the loop
    // that enclosed them all.
    bool endAll(std::function<void()> resume);
    bool ending() const { return endRequested; }
    // The dialogs and popup menus open now.
    size_t openCount() const;

    // A loop of the main window's own that cannot be ended from outside (a
    // popup menu, which closes at the person's next click or key): the end
    // waits for it. Refused once the end has begun; the caller then shows
    // nothing.
    class Scope {
    public:
        explicit Scope(ModalWindows& windows);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool refused() const { return !entered; }

    private:
        ModalWindows& windows;
        bool entered;
    };

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    // Forgets the dialogs whose loop no longer runs: one that another hook
    // answered before it was shown never reports its end here.
    void forgetEnded();
    void endInnermost();
    void closed();

    // The open dialogs, outermost first; a dialog that reports itself twice
    // (a picker over the dialog's own loop) stands there twice.
    std::vector<wxWeakRef<wxDialog>> dialogs;
    int scopes = 0;
    bool endRequested = false;
    std::function<void()> resume;
};
