// The registry of open modal windows, with real nested loops on this test's
// display: a dialog, a text prompt over it and a native message box over
// that. The end ends them from the inside out and resumes once all have
// returned; a dialog that ends itself while a prompt is open over it ends
// once the prompt has returned.
#include "gui/modal/ModalWindows.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <string>
#include <vector>

namespace {

using testing_support::pumpUntil;

// Runs `then` from inside the loop that is innermost once it is delivered.
template <class Then>
void inLoop(Then then)
{
    wxTheApp->CallAfter(then);
}

TEST(ModalWindows, TheEndEndsNestedLoopsFromTheInsideOutThenResumes)
{
    ModalWindows modal;
    wxDialog outer(nullptr, wxID_ANY, "outer");
    std::vector<std::string> order;
    bool endedAtOnce = true;
    int promptResult = 0;
    int boxResult = 0;
    inLoop([&] {
        wxTextEntryDialog prompt(&outer, "Which port?");
        inLoop([&] {
            wxMessageDialog box(nullptr, "Go on?", "Tamsel USB Share Client", wxYES_NO);
            inLoop([&] {
                EXPECT_EQ(modal.openCount(), 3u);
                endedAtOnce = modal.endAll([&] { order.push_back("resumed"); });
            });
            boxResult = box.ShowModal();
            order.push_back("box");
        });
        promptResult = prompt.ShowModal();
        order.push_back("prompt");
    });
    const int outerResult = outer.ShowModal();
    order.push_back("outer");

    EXPECT_FALSE(endedAtOnce);
    EXPECT_EQ(boxResult, wxID_CANCEL);
    EXPECT_EQ(promptResult, wxID_CANCEL);
    EXPECT_EQ(outerResult, wxID_CANCEL);
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"box", "prompt", "outer", "resumed"}));
    // Once the end has begun, nothing opens any more.
    wxMessageDialog late(nullptr, "Late", "Tamsel USB Share Client", wxOK);
    EXPECT_EQ(late.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(modal.endAll([] { ADD_FAILURE() << "nothing was open to wait for"; }));
}

TEST(ModalWindows, ADialogThatEndsItselfUnderAPromptEndsOnceThePromptHasReturned)
{
    ModalWindows modal;
    wxDialog properties(nullptr, wxID_ANY, "properties");
    bool promptReturned = false;
    inLoop([&] {
        wxTextEntryDialog prompt(&properties, "New name?");
        inLoop([&] {
            // The server went away while the person types.
            ModalWindows::endModal(properties, wxID_OK);
            EXPECT_TRUE(properties.IsModal());
            prompt.EndModal(wxID_OK);
        });
        prompt.ShowModal();
        promptReturned = true;
    });
    EXPECT_EQ(properties.ShowModal(), wxID_OK);
    EXPECT_TRUE(promptReturned);
    EXPECT_EQ(modal.openCount(), 0u);
}

} // namespace
