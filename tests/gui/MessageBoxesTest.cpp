// The two kinds of message box: the list window that gathers bursts of
// messages into rows, and the single modal box.
#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "foundation/ShownText.h"
#include "gui/messages/MessageBoxes.h"
#include "payloads/MessageBoxEvent.h"
#include "tests/support/gui/GuiWait.h"
#include "tests/support/gui/LogLines.h"
#include "tests/support/gui/Screenshot.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <memory>
#include <utility>

using namespace testing_support;

namespace {
MessageBoxEvent message(const wxString& text, int style)
{
    MessageBoxEvent box;
    box.text = text;
    box.style = style;
    return box;
}

int rowImage(wxListCtrl* list, long row)
{
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_TEXT);
    return list->GetItem(item) ? item.GetImage() : -99;
}

struct ListWindowFixture : ::testing::Test {
    ListWindowFixture()
        : parent(new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(0, 0), wxSize(200, 100))), boxes(parent),
          bindings(&boxes, {onEvent<EVT_ID_LIST_MESSAGE_BOX>(&MessageBoxes::handleDisplayCoalescableMessageBox)})
    { }
    ~ListWindowFixture() override
    {
        bindings.reset();
        parent->Destroy();
        pumpPending();
    }
    void post(const wxString& text, int style)
    {
        postEvent<EVT_ID_LIST_MESSAGE_BOX>(appObject(), message(text, style));
    }
    // Counts every time the list window is shown.
    void countShows()
    {
        boxes.listWindow()->Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
            shows += event.IsShown() ? 1 : 0;
            event.Skip();
        });
    }
    void clickOk()
    {
        auto* ok = XRCCTRL(*boxes.listWindow(), "okButton", wxButton);
        ASSERT_NE(ok, nullptr);
        wxUIActionSimulator input;
        input.MouseMove(ok->ClientToScreen(wxPoint(ok->GetSize().x / 2, ok->GetSize().y / 2)));
        pumpPending();
        input.MouseClick();
        ASSERT_TRUE(pumpUntil([&] { return !boxes.listWindow()->IsShown(); }));
    }

    wxFrame* parent;
    MessageBoxes boxes;
    EventBindings bindings;
    int shows = 0;
};
} // namespace

TEST_F(ListWindowFixture, FiveMessagesGiveOneWindowOfFiveRowsWithTheIconsOfTheirStyles)
{
    EXPECT_EQ(boxes.listWindow(), nullptr);
    post("first: error", wxOK | wxICON_ERROR);
    ASSERT_TRUE(pumpUntil([&] { return boxes.listWindow() && boxes.listWindow()->IsShownOnScreen(); }));
    countShows();
    post("second: warning", wxOK | wxICON_WARNING);
    post("third: error and warning", wxICON_ERROR | wxICON_WARNING);
    post("fourth: question", wxYES_NO | wxICON_QUESTION);
    post("fifth: no icon", wxOK);
    wxListCtrl* list = boxes.listControl();
    ASSERT_TRUE(pumpUntil([&] { return list->GetItemCount() == 5; }));
    const int expectedImages[] = {0, 1, 0, 2, 2};
    for (long row = 0; row < 5; ++row)
        EXPECT_EQ(rowImage(list, row), expectedImages[row]) << row;
    EXPECT_EQ(list->GetItemText(0), "first: error");
    EXPECT_EQ(list->GetItemText(4), "fifth: no icon");
    EXPECT_EQ(shows, 0) << "a shown window is not shown again by later rows";
    EXPECT_EQ(boxes.listWindow()->GetTitle(), "Tamsel USB Share Client");
    EXPECT_FALSE(boxes.listWindow()->GetWindowStyleFlag() & wxCLOSE_BOX) << "OK is the only way to hide it";
    EXPECT_EQ(boxes.listWindow()->GetSize().x, 550);
    EXPECT_FALSE(saveScreenshot("list_message_box", boxes.listWindow()).empty());

    clickOk();
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(boxes.rowCount(), 0);

    post("after OK", wxICON_INFORMATION);
    ASSERT_TRUE(pumpUntil([&] { return boxes.listWindow()->IsShown(); }));
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0), "after OK");
    EXPECT_EQ(rowImage(list, 0), 2);
    EXPECT_EQ(shows, 1);
}

// A row is one line: a message with line breaks (the device error ends in
// one when its reason is empty) is shown whole in one row, its column as
// wide as the text and its icon.
TEST_F(ListWindowFixture, AMessageOfSeveralLinesIsOneWholeRow)
{
    post("There was a error using this device.\n", wxOK | wxICON_ERROR);
    post("The server refused.\r\nIt is busy", wxOK | wxICON_WARNING);
    ASSERT_TRUE(pumpUntil([&] { return boxes.rowCount() == 2 && boxes.listWindow()->IsShownOnScreen(); }));
    wxListCtrl* list = boxes.listControl();
    EXPECT_EQ(list->GetItemText(0), "There was a error using this device.");
    EXPECT_EQ(list->GetItemText(1), "The server refused. It is busy");
    for (long row = 0; row < 2; ++row)
        EXPECT_GE(list->GetColumnWidth(0), list->GetTextExtent(list->GetItemText(row)).x + 24) << row;
    // The list draws its rows a while after it is shown; the picture is
    // taken again until the first row has ink.
    const wxPoint rowAt = list->GetScreenPosition() - boxes.listWindow()->GetScreenPosition();
    EXPECT_TRUE(pumpUntil([&] {
        wxImage shot;
        if (!shot.LoadFile(saveScreenshot("list_message_box_lines", boxes.listWindow()), wxBITMAP_TYPE_PNG))
            return false;
        for (int x = rowAt.x; x < rowAt.x + 200 && x < shot.GetWidth(); ++x)
            if (shot.GetRed(x, rowAt.y + 12) < 100)
                return true;
        return false;
    }));
}

namespace {
// Answers the single box and keeps what it was asked with.
class ExpectMessageBox : public wxExpectModal<wxMessageDialog> {
public:
    ExpectMessageBox(wxString& caption, wxString& text, long& style)
        : wxExpectModal<wxMessageDialog>(wxID_OK), caption(caption), text(text), style(style)
    { }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        caption = dialog->GetCaption();
        text = dialog->GetMessage();
        style = dialog->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    wxString& caption;
    wxString& text;
    long& style;
};
} // namespace

TEST(SingleMessageBox, IsModalWithTheProductCaptionAndThePostersStyle)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
    wxTheApp->SetTopWindow(frame);
    MessageBoxes boxes(frame);
    const MessageBoxEvent refused = message("The server refused", wxOK | wxICON_ERROR);
    wxString caption;
    wxString text;
    long style = 0;
    wxTEST_DIALOG(boxes.handleDisplaySingleMessageBox(refused), ExpectMessageBox(caption, text, style));
    EXPECT_EQ(caption, "Tamsel USB Share Client");
    EXPECT_EQ(text, "The server refused");
    EXPECT_TRUE(style & wxICON_ERROR);
    EXPECT_TRUE(style & wxOK);
    wxTheApp->SetTopWindow(nullptr);
    frame->Destroy();
    pumpPending();
}

// A server's notice of megabytes: the box and the row show the part a
// window can hold, and the log keeps all of it.
TEST_F(ListWindowFixture, AHugeMessageIsShownCutAndLoggedWhole)
{
    LogCapture log;
    const wxString huge = wxString(wxT('n'), 4u << 20) + "tail";
    post(huge, wxOK | wxICON_INFORMATION);
    ASSERT_TRUE(pumpUntil([&] { return boxes.listControl() && boxes.listControl()->GetItemCount() == 1; }));
    EXPECT_EQ(boxes.listControl()->GetItemText(0), shownText(huge));
    EXPECT_FALSE(saveScreenshot("list-message-box-cut", boxes.listWindow()).empty());

    const MessageBoxEvent notice = message(huge, wxOK | wxICON_INFORMATION);
    wxString caption;
    wxString text;
    long style = 0;
    wxTEST_DIALOG(boxes.handleDisplaySingleMessageBox(notice), ExpectMessageBox(caption, text, style));
    EXPECT_EQ(text, shownText(huge));
    EXPECT_EQ(log.count(huge.ToStdString()), 2u);
}

namespace {
// Answers the single box after running what its loop would deliver while
// it is open.
class WhileTheBoxIsOpen : public wxExpectModal<wxMessageDialog> {
public:
    explicit WhileTheBoxIsOpen(std::function<void()> meanwhile)
        : wxExpectModal<wxMessageDialog>(wxID_OK), meanwhile(std::move(meanwhile))
    { }

protected:
    int OnInvoked(wxMessageDialog*) const override
    {
        meanwhile();
        return wxID_OK;
    }

private:
    std::function<void()> meanwhile;
};

void deliverNotice(MessageBoxes& boxes, const wxString& text)
{
    boxes.handleDisplaySingleMessageBox(message(text, wxOK | wxICON_INFORMATION));
}
} // namespace

// A server's thousands of notices: the first opens the box; those its loop
// delivers meanwhile open no box inside it (the test hook would fail on a
// second) but go to the list window, a repeat counted in its row, the rest
// beyond the list's rows counted in one more. Once the box is closed the
// next notice opens one again.
TEST_F(ListWindowFixture, NoticesWhileABoxIsOpenGoToTheListInsteadOfBoxesInsideIt)
{
    LogLines log;
    wxTEST_DIALOG(deliverNotice(boxes, "first"), WhileTheBoxIsOpen([&] {
                      for (int i = 0; i < 4000; ++i)
                          deliverNotice(boxes, "Maintenance at noon");
                      for (int i = 0; i < 1000; ++i)
                          deliverNotice(boxes, wxString::Format("notice %d", i));
                  }));
    wxListCtrl* list = boxes.listControl();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(boxes.rowCount(), MessageBoxes::kListRows);
    ASSERT_EQ(list->GetItemCount(), MessageBoxes::kListRows + 1);
    EXPECT_EQ(list->GetItemText(0), "Maintenance at noon (x4000)");
    EXPECT_EQ(list->GetItemText(1), "notice 0");
    const int unlisted = 1000 - (MessageBoxes::kListRows - 1);
    EXPECT_EQ(list->GetItemText(MessageBoxes::kListRows),
              wxString::Format("%d more messages are in the log", unlisted));
    EXPECT_EQ(log.count("A message beyond the 200 rows of the message list: notice "), size_t(unlisted));
    ASSERT_TRUE(pumpUntil([&] { return boxes.listWindow()->IsShownOnScreen(); }));
    pumpPending();
    EXPECT_FALSE(saveScreenshot("list-message-box-notices", boxes.listWindow()).empty());

    wxString caption;
    wxString text;
    long style = 0;
    wxTEST_DIALOG(deliverNotice(boxes, "after the box"), ExpectMessageBox(caption, text, style));
    EXPECT_EQ(text, "after the box");
}

// A repeat's count grows the row's text after the row was measured: the
// column widens with it, or the count would be cut off ("Reboot failed (x...").
TEST_F(ListWindowFixture, ARepeatsCountWidensTheColumnToItsWholeText)
{
    wxTEST_DIALOG(deliverNotice(boxes, "first"), WhileTheBoxIsOpen([&] {
                      for (int i = 0; i < 5000; ++i)
                          deliverNotice(boxes, "Reboot failed");
                  }));
    wxListCtrl* list = boxes.listControl();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemText(0), "Reboot failed (x5000)");
    constexpr int kIconWidth = 24;
    EXPECT_GE(list->GetColumnWidth(0), list->GetTextExtent(list->GetItemText(0)).x + kIconWidth);
}

TEST(ListWindow, OutlivesNothingWhenTheMainFrameIsDestroyedFirst)
{
    // The controller's shutdown destroys the main frame, which takes the
    // list window with it, before the controller itself goes.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
    auto boxes = std::make_unique<MessageBoxes>(frame);
    const MessageBoxEvent row = message("a row", wxICON_WARNING);
    boxes->handleDisplayCoalescableMessageBox(row);
    ASSERT_NE(boxes->listWindow(), nullptr);
    delete frame;
    EXPECT_EQ(boxes->listWindow(), nullptr);
    boxes->handleDisplayCoalescableMessageBox(row);
    boxes.reset();
}
