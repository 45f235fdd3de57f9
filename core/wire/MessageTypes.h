#pragma once
// The one numbering of message types shared by the server protocol, the
// driver channel and the client's internal queues, and the table that
// describes each code (its name, which way it travels, the fixed part it
// must carry), all derived from the rows of core/wire/MessageTypes.def.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

enum MessageType : uint8_t {
#define MESSAGE_TYPE(name, code, routes, minPayload, headerOnly) name = code,
#include "core/wire/MessageTypes.def"
};

// Ways a type travels; a code may travel more than one way.
enum MessageRoute : uint8_t {
    ROUTE_CLIENT_TO_SERVER = 1 << 0,
    ROUTE_SERVER_TO_CLIENT = 1 << 1,
    ROUTE_CLIENT_TO_DRIVER = 1 << 2,
    ROUTE_DRIVER_TO_CLIENT = 1 << 3,
    // Passed between driver and server unchanged but for the address rewrite.
    ROUTE_DRIVER_TO_SERVER = 1 << 4,
    ROUTE_SERVER_TO_DRIVER = 1 << 5,
    // An item of the client's own queues that never leaves the process.
    ROUTE_INTERNAL = 1 << 6,
};

struct MessageTypeInfo {
    uint8_t code;
    const char* name;
    uint8_t routes; // MessageRoute bits
    // The fixed part a received message of this type must carry to be read.
    uint32_t minPayload;
    bool headerOnly; // always exactly 33 bytes, every byte but the type zero
};

// The codes and their routes, for the handler tables checked against them
// as they compile.
struct MessageTypeRoutes {
    uint8_t code;
    uint8_t routes;
};

inline constexpr MessageTypeRoutes kMessageTypeRoutes[] = {
#define MESSAGE_TYPE(name, code, routes, minPayload, headerOnly) {code, routes},
#include "core/wire/MessageTypes.def"
};

namespace msg {

// The table, in code order, and its length.
const MessageTypeInfo* typeTable();
size_t typeTableSize();
// The entry of a code; null for a code that has no meaning to the client.
const MessageTypeInfo* findType(uint8_t code);
// "MSG_..." for a known code, "MSG_UNKNOWN" otherwise.
const char* typeName(uint8_t code);
// The rows of handler tables (each row with a `type`) for a code.
template <class... Tables>
constexpr size_t rowsFor(unsigned code, const Tables&... tables)
{
    size_t count = 0;
    auto countIn = [&count, code](const auto& table) {
        for (const auto& row : table)
            count += row.type == code ? 1 : 0;
    };
    (countIn(tables), ...);
    return count;
}

// Whether handler tables hold together one row for every type that travels
// one of `routes` (MessageRoute bits), apart from the `answeredElsewhere`
// types, and no row for any other type.
template <class... Tables>
constexpr bool rowsMatchRoutes(uint8_t routes, std::initializer_list<uint8_t> answeredElsewhere,
                               const Tables&... tables)
{
    for (unsigned code = 0; code < 256; ++code) {
        bool wanted = false;
        for (const MessageTypeRoutes& type : kMessageTypeRoutes)
            wanted = wanted || (type.code == code && (type.routes & routes));
        for (uint8_t elsewhere : answeredElsewhere)
            wanted = wanted && elsewhere != code;
        if (rowsFor(code, tables...) != (wanted ? 1u : 0u))
            return false;
    }
    return true;
}

// A 33-byte message of a header-only type; null for another type or when
// memory runs out.
uint8_t* makeHeaderOnly(uint8_t code);

} // namespace msg
