#pragma once
// The message types that the peers' journals show as "type=<code>", by the
// names the protocol gives them, so that a test states which message it
// means. Written from the protocol's table of type codes: the peers and the
// tests that read their journals take nothing from the client's own list.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace testing_support {

struct WireTypeName {
    const char* name;
    int code;
};

inline constexpr WireTypeName kWireTypeNames[] = {
    {"MSG_HUB_LOGIN", 3}, {"MSG_HUB_LOGIN_ACK", 4}, {"MSG_HUB_LOGOUT", 5},      {"MSG_DEVICE_UNBIND", 7},
    {"MSG_CTRL", 13},     {"MSG_CTRL_ACK", 14},     {"MSG_BULK_INTERRUPT", 18}, {"MSG_BULK_INTERRUPT_ACK", 19},
    {"MSG_BIND", 25},     {"MSG_ISO", 36},          {"MSG_ISO_ACK", 37},        {"MSG_RELEASE_ADDRESSES", 38},
    {"MSG_BIND_ACK", 39},
};

// "type=<code> " as a journal line holds it; a name the table does not know
// fails the test and gives a text that no line holds.
inline std::string typeField(const char* name)
{
    for (const WireTypeName& row : kWireTypeNames)
        if (std::strcmp(row.name, name) == 0)
            return "type=" + std::to_string(row.code) + " ";
    ADD_FAILURE() << "no message type is named " << name;
    return "type=? ";
}

} // namespace testing_support
