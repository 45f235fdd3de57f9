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
