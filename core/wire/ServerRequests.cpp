/*
 * Builds the outgoing requests, one message for each call. Every builder names a message type and
 * goes through allocate, where the size check, the memory and the log record of a failure sit; a
 * null from there is handed on to the caller. Plain texts and raw bytes are filled in by makeText
 * and makeBytes, while fixed layouts are written at hand-computed offsets. All of them lean on the
 * payload starting out as zeros: terminators, flags that are off and unused field ends are never
 * written. No state is kept between calls, so the builders need no order.
 */
#include "core/wire/ServerRequests.h"

#include "core/wire/MessageTypes.h"
#include "core/wire/Utf8Text.h"

#include <mbedtls/md5.h>

#include <wx/log.h>

#include <cstring>

namespace server_requests {
namespace {

// The largest payload that could still travel.
constexpr size_t MaxPayload = msg::MaxMessageSize - msg::HeaderSize;

msg::Ptr allocate(uint8_t type, size_t payloadSize, uint32_t address = 0)
{
    // The check is made on the full size_t, before the cast to 32 bits below, so a huge length is
    // refused and cannot wrap to a small one.
    if (payloadSize > MaxPayload) {
        wxLogError("Request %s of %zu payload bytes is too big to send", msg::typeName(type), payloadSize);
        return nullptr;
    }
    msg::Ptr message(msg::allocate(type, static_cast<uint32_t>(payloadSize), address));
    if (!message)
        wxLogError("Out of memory building request %s", msg::typeName(type));
    return message;
}

// UTF-8 bytes of a text; a text that does not convert counts as empty.
wxScopedCharBuffer utf8Of(const wxString& text)
{
    return text.utf8_str();
}

// Writes a text into a fixed field, cut so that the field keeps a zero end.
void writeField(uint8_t* field, size_t width, const wxString& text)
{
    // With a width of 64 at most 63 bytes are written, and the last one keeps the zero it was
    // allocated with.
    msg::writeUtf8Cut(field, width - 1, text);
}

// A payload of a text's UTF-8 bytes, with or without one zero byte after it.
msg::Ptr makeText(uint8_t type, const wxString& text, bool terminated)
{
    const wxScopedCharBuffer utf8 = utf8Of(text);
    const size_t n = utf8.length();
    // The extra byte is only reserved, since the zero fill already makes it the terminator. "abc"
    // takes 4 payload bytes when terminated and 3 when not; an empty terminated text still takes
    // 1.
    msg::Ptr message = allocate(type, n + (terminated ? 1 : 0));
    if (message && n > 0)
        std::memcpy(msg::payload(message.get()), utf8.data(), n);
    return message;
}

msg::Ptr makeBytes(uint8_t type, const uint8_t* data, uint32_t size)
{
    // A null pointer is refused only together with a non-zero size; null with size 0 gives a
    // message without payload.
    if (size > 0 && !data) {
        wxLogError("Request %s has no bytes to send", msg::typeName(type));
        return nullptr;
    }
    msg::Ptr message = allocate(type, size);
    if (message && size > 0)
        std::memcpy(msg::payload(message.get()), data, size);
    return message;
}

msg::Ptr makeReverseClient(uint8_t type, const wxString& host, int port)
{
    // Host "pi" and port 7575 travel as "pi:7575" and a zero byte, 8 bytes in all.
    return makeText(type, wxString::Format("%s:%d", host, port), true);
}

// Writes exactly 32 characters and no terminator, so out must have room for DigestTextSize bytes.
// On false nothing has been written.
bool md5Hex(const wxScopedCharBuffer& bytes, char* out)
{
    unsigned char digest[16];
    const char* data = bytes.data() ? bytes.data() : "";
    if (mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(data), bytes.length(), digest) != 0)
        return false;
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof(digest); ++i) {
        // The high half comes first: the byte 0xAF becomes "af".
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return true;
}

} // namespace

msg::Ptr makeClientReady()
{
    return allocate(MSG_CLIENT_READY, 0);
}
msg::Ptr makeBind(uint32_t address)
{
    return allocate(MSG_BIND, 0, address);
}
msg::Ptr makeUnbind(uint32_t address)
{
    return allocate(MSG_UNBIND, 0, address);
}
msg::Ptr makeGetServerAdmin()
{
    return allocate(MSG_GET_SERVER_ADMIN, 0);
}
msg::Ptr makeListReverseClients()
{
    return allocate(MSG_LIST_REVERSE_CLIENTS, 0);
}
msg::Ptr makeListIgnored()
{
    return allocate(MSG_LIST_IGNORED, 0);
}

msg::Ptr makeRenameServer(const wxString& name)
{
    // The name goes without a zero byte, so only the payload size marks its end.
    return makeText(MSG_RENAME_SERVER, name, false);
}
msg::Ptr makeDeviceCommand(const wxString& command)
{
    return makeText(MSG_DEVICE_COMMAND, command, true);
}
msg::Ptr makeUnignoreDevice(const wxString& entry)
{
    return makeText(MSG_UNIGNORE_DEVICE, entry, true);
}

msg::Ptr makeAddReverseClient(const wxString& host, int port)
{
    return makeReverseClient(MSG_ADD_REVERSE_CLIENT, host, port);
}

msg::Ptr makeRemoveReverseClient(const wxString& host, int port)
{
    return makeReverseClient(MSG_REMOVE_REVERSE_CLIENT, host, port);
}

msg::Ptr makeRemoteExec(const uint8_t* data, uint32_t size)
{
    return makeBytes(MSG_REMOTE_EXEC, data, size);
}

msg::Ptr makeSetAdminPassword(const uint8_t* data, uint32_t size)
{
    return makeBytes(MSG_SET_ADMIN_PASSWORD, data, size);
}

msg::Ptr makeSetDeviceNickname(uint16_t idVendor, uint16_t idProduct, uint32_t address, const wxString& nickname,
                               const wxString& deviceSerial)
{
    // Layout: vendor at 0, product at 2, address at 4, nickname at 8 to 71, serial at 72 to 199,
    // which makes the 200 bytes of NicknamePayloadSize. The address is part of the payload here
    // and is not given to allocate.
    msg::Ptr message = allocate(MSG_SET_DEVICE_NICKNAME, NicknamePayloadSize);
    if (!message)
        return nullptr;
    uint8_t* p = msg::payload(message.get());
    msg::writeLe16(p, idVendor);
    msg::writeLe16(p + 2, idProduct);
    msg::writeLe32(p + 4, address);
    writeField(p + 8, NicknameFieldSize, nickname);
    if (!deviceSerial.empty())
        writeField(p + 8 + NicknameFieldSize, SerialFieldSize, deviceSerial);
    return message;
}

msg::Ptr makePowerPort(uint32_t address, uint8_t powerOn)
{
    msg::Ptr message = allocate(MSG_POWER_PORT, 4, address);
    // The single byte is widened to a 32-bit little-endian value: 1 is sent as 01 00 00 00.
    if (message)
        msg::writeLe32(msg::payload(message.get()), powerOn);
    return message;
}

msg::Ptr makeIgnoreDevice(uint16_t idVendor, uint16_t idProduct, bool qualifyBySerial, const wxString& deviceSerial)
{
    msg::Ptr message = allocate(MSG_IGNORE_DEVICE, IgnorePayloadSize);
    if (!message)
        return nullptr;
    uint8_t* p = msg::payload(message.get());
    msg::writeLe16(p, idVendor);
    msg::writeLe16(p + 2, idProduct);
    // Layout: vendor at 0, product at 2, flag at 4, serial at 5 to 132. Without the qualifier the
    // flag and the serial field stay zero, and deviceSerial is ignored.
    if (qualifyBySerial) {
        p[4] = 1;
        writeField(p + 5, SerialFieldSize, deviceSerial);
    }
    return message;
}

msg::Ptr makeDevicePassword(uint32_t address, const wxString& text)
{
    // The first backslash splits the text, so later ones belong to the password: "a\b\c" gives
    // user "a" and password "b\c". Without a backslash the whole text is the password and the user
    // is empty.
    const int backslash = text.Find('\\');
    const wxString user = backslash == wxNOT_FOUND ? wxString() : text.Left(backslash);
    const wxString password = backslash == wxNOT_FOUND ? text : text.Mid(backslash + 1);
    const wxScopedCharBuffer userBytes = utf8Of(user);
    const wxScopedCharBuffer passwordBytes = utf8Of(password);

    // The user part has no terminator and runs to the end of the payload: user "joe" gives 32 + 3
    // = 35 bytes.
    msg::Ptr message = allocate(MSG_DEVICE_PASSWORD, DigestTextSize + userBytes.length(), address);
    if (!message)
        return nullptr;
    uint8_t* p = msg::payload(message.get());
    if (!md5Hex(passwordBytes, reinterpret_cast<char*>(p))) {
        wxLogError("Could not compute the device password digest");
        return nullptr;
    }
    if (userBytes.length() > 0)
        std::memcpy(p + DigestTextSize, userBytes.data(), userBytes.length());
    return message;
}

msg::Ptr makeSetFarlink(bool on)
{
    msg::Ptr message = allocate(MSG_SET_FARLINK, 1);
    if (message)
        msg::payload(message.get())[0] = on ? 1 : 0;
    return message;
}

} // namespace server_requests
