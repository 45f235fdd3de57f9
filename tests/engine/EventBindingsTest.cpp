// The binding helper of the thread-event handlers: what its table binds is
// reached in the table's order of binding, reset and destruction remove
// exactly that, and a moved binding is unbound once.
#include "contract/EventBindings.h"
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
    {kFirstId, &Listener::onFirst},
    {0, nullptr}, // a placeholder row binds nothing
    {kSecondId, &Listener::onSecond},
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
        EventBindings bindings(&listener, {{kFirstId, &Listener::onFirst}});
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
    EventBindings held(&first, {{kFirstId, &Listener::onFirst}});
    EventBindings moved(std::move(held));
    EXPECT_FALSE(held.bound());
    EXPECT_EQ(deliver(first, 1), std::vector<std::string>{"first:1"});

    moved = EventBindings(&second, {{kSecondId, &Listener::onSecond}});
    EXPECT_TRUE(deliver(first, 2).empty()) << "the bindings moved over were unbound";
    EXPECT_EQ(deliver(second, 3), std::vector<std::string>{"second:3"});
    held.reset(); // the moved-from object holds nothing
    EXPECT_EQ(deliver(second, 4), std::vector<std::string>{"second:4"});
}

} // namespace
