// The binding helper of the thread-event handlers: what its table binds is
// reached in the table's order of binding, reset and destruction remove
// exactly that, and a moved binding is unbound once; a typed row's handler
// receives what its id declares, and is not called for an event posted by
// number with another class.
#include "contract/EventBindings.h"
#include "payloads/QualifiedAddressPayload.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::pumpUntil;

namespace {

constexpr int kFirstId = EVT_ID_SHOW_ABOUT;
constexpr int kSecondId = EVT_ID_SHOW_STATISTICS;

// Records which of its handlers saw which event; each lets the event pass.
struct Listener {
    void onFirst(wxThreadEvent& event)
    {
        event.Skip();
        seen.push_back("first:" + std::to_string(event.GetInt()));
    }
    void onSecond(wxThreadEvent& event)
    {
        event.Skip();
        seen.push_back("second:" + std::to_string(event.GetInt()));
    }
    std::vector<std::string> seen;
};

const EventHandlerRow<Listener> kRows[] = {
    onAnyEvent(kFirstId, &Listener::onFirst),
    EventHandlerRow<Listener>(), // a placeholder row binds nothing
    onAnyEvent(kSecondId, &Listener::onSecond),
};

// Posts one event to each id, then a marker that only the sentinel takes, and
// delivers until the marker has come: whatever was bound has run by then.
std::vector<std::string> deliver(Listener& listener, int value)
{
    bool marked = false;
    auto sentinel = [&](wxThreadEvent&) { marked = true; };
    appObject()->Bind(wxEVT_THREAD, sentinel, EVT_ID_HOTKEYS_CHANGED);
    listener.seen.clear();
    postThreadEventInt(appObject(), kFirstId, value);
    postThreadEventInt(appObject(), kSecondId, value);
    postThreadEvent(appObject(), EVT_ID_HOTKEYS_CHANGED);
    EXPECT_TRUE(pumpUntil([&] { return marked; }));
    appObject()->Unbind(wxEVT_THREAD, sentinel, EVT_ID_HOTKEYS_CHANGED);
    return listener.seen;
}

TEST(EventBindings, TableIsBoundUntilResetAndOnlyThen)
{
    Listener listener;
    EventBindings bindings(&listener, kRows);
    EXPECT_TRUE(bindings.bound());
    EXPECT_EQ(deliver(listener, 1), (std::vector<std::string>{"first:1", "second:1"}));

    bindings.reset();
    EXPECT_FALSE(bindings.bound());
    EXPECT_TRUE(deliver(listener, 2).empty());
    bindings.reset(); // a second reset changes nothing
    EXPECT_TRUE(deliver(listener, 3).empty());
}

TEST(EventBindings, DestructionUnbinds)
{
    Listener listener;
    {
        EventBindings bindings(&listener, {onAnyEvent(kFirstId, &Listener::onFirst)});
        EXPECT_EQ(deliver(listener, 1), std::vector<std::string>{"first:1"});
    }
    EXPECT_TRUE(deliver(listener, 2).empty());
}

// A handler bound once runs once however often its bindings are moved, and
// moving onto bindings that hold others unbinds those first.
TEST(EventBindings, MovedBindingsAreUnboundOnce)
{
    Listener first;
    Listener second;
    EventBindings held(&first, {onAnyEvent(kFirstId, &Listener::onFirst)});
    EventBindings moved(std::move(held));
    EXPECT_FALSE(held.bound());
    EXPECT_EQ(deliver(first, 1), std::vector<std::string>{"first:1"});

    moved = EventBindings(&second, {onAnyEvent(kSecondId, &Listener::onSecond)});
    EXPECT_TRUE(deliver(first, 2).empty()) << "the bindings moved over were unbound";
    EXPECT_EQ(deliver(second, 3), std::vector<std::string>{"second:3"});
    held.reset(); // the moved-from object holds nothing
    EXPECT_EQ(deliver(second, 4), std::vector<std::string>{"second:4"});
}

// One handler of each carriage, recording what it was handed.
struct TypedListener {
    void onNothing() { seen.push_back("nothing"); }
    void onNumber(int connectionId) { seen.push_back("number:" + std::to_string(connectionId)); }
    void onText(const wxString& label) { seen.push_back("text:" + label.ToStdString()); }
    void onTextAndNumber(const NumberedText& list)
    {
        seen.push_back("both:" + list.text.ToStdString() + "/" + std::to_string(list.number));
    }
    void onPayload(wxThreadEvent& event, const QualifiedAddressPayload& device)
    {
        event.Skip();
        seen.push_back("payload:" + std::to_string(device.address) + "/" + std::to_string(device.connectionId));
    }
    void onMarker() { marked = true; }
    std::vector<std::string> seen;
    bool marked = false;
};

TEST(EventBindings, TypedRowsReceiveWhatTheirIdsDeclare)
{
    TypedListener listener;
    EventBindings bindings(&listener,
                           {onEvent<EVT_ID_SHOW_ABOUT>(&TypedListener::onNothing),
                            onEvent<EVT_ID_CLOSE_CONNECTION>(&TypedListener::onNumber),
                            onEvent<EVT_ID_TREE_ROOT_LABEL>(&TypedListener::onText),
                            onEvent<EVT_ID_IGNORED_DEVICES_LIST>(&TypedListener::onTextAndNumber),
                            onEvent<EVT_ID_USE_DEVICE>(&TypedListener::onPayload),
                            onEvent<EVT_ID_HOTKEYS_CHANGED>(&TypedListener::onMarker)});
    postEvent<EVT_ID_SHOW_ABOUT>(appObject());
    postEvent<EVT_ID_CLOSE_CONNECTION>(appObject(), uint16_t(7));
    postEvent<EVT_ID_TREE_ROOT_LABEL>(appObject(), wxString("root"));
    postEvent<EVT_ID_IGNORED_DEVICES_LIST>(appObject(), NumberedText{"a,b", 3});
    postEvent<EVT_ID_USE_DEVICE>(appObject(), QualifiedAddressPayload(12, 4));
    // Posted by number with another class, as the pipe's "EVT" could: read
    // as it is delivered, it reaches no handler and is told as a fault.
    wxAssertHandler_t old = wxSetAssertHandler(nullptr);
    postThreadEventPayload(appObject(), EVT_ID_USE_DEVICE, wxString("not a device"));
    postEvent<EVT_ID_HOTKEYS_CHANGED>(appObject());
    ASSERT_TRUE(pumpUntil([&] { return listener.marked; }));
    wxSetAssertHandler(old);
    EXPECT_EQ(listener.seen,
              (std::vector<std::string>{"nothing", "number:7", "text:root", "both:a,b/3", "payload:12/4"}));
}

} // namespace
