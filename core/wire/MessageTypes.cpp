#include "core/wire/MessageTypes.h"

#include "core/wire/LoginMessages.h"
#include "core/wire/Message.h"
#include "core/wire/ServerMessages.h"

#include <array>

namespace msg {

namespace {

const MessageTypeInfo types[] = {
#define MESSAGE_TYPE(name, code, routes, minPayload, headerOnly) {code, #name, routes, minPayload, headerOnly},
#include "core/wire/MessageTypes.def"
};

constexpr size_t typeCount = sizeof types / sizeof types[0];

// Who receives each type, by the form of its row, against which way it
// travels: a type the server sends has a receiver on this side of the
// server, one the driver sends a handler in the driver link, and a type
// that reaches the client from neither has no handler anywhere.
struct Receipt {
    uint8_t routes;
    bool fromServer;
    bool fromDriver;
};

constexpr Receipt receipts[] = {
#define MESSAGE_TYPE(name, code, routes, minPayload, headerOnly) {routes, false, false},
#define CONNECTION_MESSAGE(name, code, routes, minPayload) {routes, true, false},
#define SERVER_MESSAGE(name, code, routes, minPayload, handler) {routes, true, false},
#define SERVER_TRAFFIC(name, code, routes, minPayload, handler) {routes, true, false},
#define DRIVER_MESSAGE(name, code, routes, minPayload, handler) {routes, false, true},
#include "core/wire/MessageTypes.def"
};

constexpr bool receivedWhereTheyTravel()
{
    for (const Receipt& r : receipts) {
        const bool fromServer = (r.routes & (ROUTE_SERVER_TO_CLIENT | ROUTE_SERVER_TO_DRIVER)) != 0;
        const bool fromDriver = (r.routes & (ROUTE_DRIVER_TO_CLIENT | ROUTE_DRIVER_TO_SERVER)) != 0;
        if (r.fromServer != fromServer || r.fromDriver != fromDriver)
            return false;
    }
    return true;
}

static_assert(receivedWhereTheyTravel(),
              "each type that reaches the client has a receiving row's form, by its routes, "
              "and no other type has one");

// Code -> entry, built once from the table.
const std::array<const MessageTypeInfo*, 256>& index()
{
    static const std::array<const MessageTypeInfo*, 256> byCode = [] {
        std::array<const MessageTypeInfo*, 256> table{};
        for (const MessageTypeInfo& t : types)
            table[t.code] = &t;
        return table;
    }();
    return byCode;
}

} // namespace

const MessageTypeInfo* typeTable()
{
    return types;
}

size_t typeTableSize()
{
    return typeCount;
}

const MessageTypeInfo* findType(uint8_t code)
{
    return index()[code];
}

const char* typeName(uint8_t code)
{
    const MessageTypeInfo* info = findType(code);
    return info ? info->name : "MSG_UNKNOWN";
}

uint8_t* makeHeaderOnly(uint8_t code)
{
    const MessageTypeInfo* info = findType(code);
    if (!info || !info->headerOnly)
        return nullptr;
    return allocate(code, 0);
}

} // namespace msg
