#pragma once
// The one numbering of message types shared by the server protocol, the
// driver channel and the client's internal queues, and the table that
// describes each code (its name and which way it travels).

#include <cstddef>
#include <cstdint>

enum MessageType : uint8_t {
    MSG_LOGIN = 0,
    MSG_LOGIN_ACK = 1,
    MSG_HUB_LOGIN = 3,
    MSG_HUB_LOGIN_ACK = 4,
    MSG_HUB_LOGOUT = 5,
    MSG_HUB_LOGOUT_ACK = 6,
    MSG_DEVICE_UNBIND = 7,
    MSG_CLIENT_READY = 9,
    MSG_PING = 10,
    MSG_PING_ACK = 11,
    MSG_TIME_REQUEST = 12,
    MSG_CTRL = 13,
    MSG_CTRL_ACK = 14,
    MSG_TIME_REPLY = 15,
    MSG_DEVICE_INFO = 16,
    MSG_BULK_INTERRUPT = 18,
    MSG_BULK_INTERRUPT_ACK = 19,
    MSG_GET_PORT_STATUS = 20,
    MSG_GET_PORT_STATUS_ACK = 21,
    MSG_RESET_PORT = 22,
    MSG_RESET_PORT_ACK = 23,
    MSG_SERVER_ERROR = 24,
    MSG_BIND = 25,
    MSG_CLEAR_STALL = 26,
    MSG_CLEAR_STALL_ACK = 27,
    MSG_RESET_PIPE = 28,
    MSG_RESET_PIPE_ACK = 29,
    MSG_ABORT_PIPE = 30,
    MSG_ABORT_PIPE_ACK = 31,
    MSG_DRIVER_NOTIFY_32 = 32,
    MSG_DRIVER_REQUEST_33 = 33,
    MSG_DRIVER_REQUEST_33_ACK = 34,
    MSG_UNBIND = 35,
    MSG_ISO = 36,
    MSG_ISO_ACK = 37,
    MSG_RELEASE_ADDRESSES = 38,
    MSG_BIND_ACK = 39,
    MSG_RENAME_SERVER = 40,
    MSG_SERVER_CONFIG = 41,
    MSG_SET_DEVICE_NICKNAME = 42,
    MSG_TEXT_NOTICE = 45,
    MSG_SET_DEBUG_LEVEL = 46,
    MSG_DEVICE_COMMAND = 47,
    MSG_POWER_PORT = 48,
    MSG_POWER_PORT_ACK = 49,
    MSG_RESET_PIPE_AND_CLEAR_STALL = 50,
    MSG_RESET_PORT_WITH_SELECT = 51,
    MSG_DRIVER_COMMAND = 52,
    MSG_PLATFORM_53 = 53,
    MSG_GET_SERVER_ADMIN = 54,
    MSG_SERVER_ADMIN = 55,
    MSG_REMOTE_EXEC = 56,
    MSG_REMOTE_EXEC_ACK = 57,
    MSG_DRIVER_REQUEST_59 = 59,
    MSG_DRIVER_REQUEST_59_ACK = 60,
    MSG_IGNORE_DEVICE = 61,
    MSG_ADD_REVERSE_CLIENT = 62,
    MSG_REMOVE_REVERSE_CLIENT = 63,
    MSG_LIST_REVERSE_CLIENTS = 64,
    MSG_LIST_REVERSE_CLIENTS_ACK = 65,
    MSG_DEVICE_PASSWORD = 66,
    MSG_SERVER_USE_DEVICE = 67,
    MSG_SET_ADMIN_PASSWORD = 69,
    MSG_SET_FARLINK = 75,
    MSG_ISO_ACK_COMPACT = 76,
    MSG_ISO_COMPACT = 77,
    MSG_LIST_IGNORED = 78,
    MSG_LIST_IGNORED_ACK = 79,
    MSG_UNIGNORE_DEVICE = 80,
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
    uint8_t routes;  // MessageRoute bits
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
