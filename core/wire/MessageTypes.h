#pragma once
// The one numbering of message types shared by the server protocol, the
// driver channel and the client's internal queues, and the table that
// describes each code (its name, which way it travels, the fixed part it
// must carry), all derived from the rows of core/wire/MessageTypes.def; the
// receiving layers' dispatch tables are derived from the same rows.

#include <cstddef>
#include <cstdint>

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

namespace msg {

// The table, in code order, and its length.
const MessageTypeInfo* typeTable();
size_t typeTableSize();
// The entry of a code; null for a code that has no meaning to the client.
const MessageTypeInfo* findType(uint8_t code);
// "MSG_..." for a known code, "MSG_UNKNOWN" otherwise.
const char* typeName(uint8_t code);
// A 33-byte message of a header-only type; null for another type or when
// memory runs out.
uint8_t* makeHeaderOnly(uint8_t code);

} // namespace msg
