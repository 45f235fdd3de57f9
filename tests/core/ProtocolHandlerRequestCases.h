/*
 * Builds a table whose rows pair a closure, which fills an event payload and posts it to the
 * target, with the bytes that must result. The post helpers fill the payloads, while text,
 * nicknamePayload and ignorePayload lay out the expected bytes separately, so a layout mistake in
 * the handler shows as a difference. A test walks the rows of all(), runs a closure, lets the
 * event loop deliver the event and compares what was sent. A handler answers the whole table just
 * when its connection id, serial, host and port equal the constants here.
 */
#pragma once
// One table of requests as the program posts them, with the exact message
// each must put on the wire. Shared by the handler's own tests and by the
// test against the simulated server, which records what it receives.

#include "tests/core/ProtocolHandlerFixture.h"

#include "core/wire/MessageTypes.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/EncryptedRequest.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/PortPowerControlPayload.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/RenameServerByHostnamePortEvent.h"
#include "payloads/RenameServerPayload.h"
#include "payloads/ReversePayload.h"
#include "payloads/SetDeviceNicknamePayload.h"
#include "payloads/StringPayload.h"
#include "payloads/ToggleFarlinkPayload.h"

#include <functional>
#include <string>
#include <vector>

namespace request_cases {

using proto_test::Bytes;

// Requests that are matched by connection reach a handler with this id and no other. postPower and
// postEncrypted put it in themselves, so a test using them needs a connection numbered 3.
inline constexpr uint16_t ConnectionId = 3;
inline constexpr const char* ServerSerial = "SER-1";
inline constexpr const char* Host = "127.0.0.1";
// Default for all(). A test with a listening server passes that server's port instead, or the
// rename by host and port would find no match.
inline constexpr int Port = 17625;

struct Case {
    std::string name;
    // Posting does not send by itself: the event has to be delivered by the event loop before the
    // message exists.
    std::function<void(wxEvtHandler* target)> post;
    // The whole message with its head, not the payload alone. The first byte is the message type,
    // which the test with the simulated server uses to pick out the recording.
    Bytes expected;
};

// Some messages end their text with a zero byte and others rely on the message length. With nul
// set, "abc" gives four bytes, the last one zero; without it, three.
inline Bytes text(const std::string& s, bool nul)
{
    Bytes b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

template <int Id>
void postQualified(wxEvtHandler* target, uint16_t connectionId, uint32_t address)
{
    QualifiedAddressPayload p;
    p.address = address;
    p.connectionId = connectionId;
    postEvent<Id>(target, p);
}

// Shared by ids that need a connection and a text. Requests that concern no single device pass
// address 0, and their expected messages carry no address.
template <int Id>
void postAddressString(wxEvtHandler* target, uint16_t connectionId, uint32_t address, const wxString& s)
{
    AddressConnIdStringPayload p;
    p.address = address;
    p.connectionId = connectionId;
    p.string = s;
    postEvent<Id>(target, p);
}

// The serial is filled in even when qualify is false. The plain "ignore" case thereby shows that
// the flag decides, since its expected message has no trace of "SN-77".
inline void postIgnore(wxEvtHandler* target, uint16_t connectionId, bool qualify)
{
    IgnoreDevicePayload p;
    p.idVendor = 0x1234;
    p.idProduct = 0x5678;
    p.connectionId = connectionId;
    p.deviceSerial = "SN-77";
    p.qualifyBySerial = qualify;
    postEvent<EVT_ID_IGNORE_DEVICE_REQUEST>(target, p);
}

// The address travels in the message head and the switch in a payload of four bytes: address 5
// with on = 1 expects the payload 1, 0, 0, 0.
inline void postPower(wxEvtHandler* target, uint32_t address, uint8_t on)
{
    PortPowerControlPayload p;
    p.address = address;
    p.connectionId = ConnectionId;
    p.powerOn = on;
    postEvent<EVT_ID_PORT_POWER_REQUEST>(target, p);
}

// The bytes are handed over with their length, so a zero in the middle does not end them.
template <int Id>
void postEncrypted(wxEvtHandler* target, const Bytes& bytes)
{
    EncryptedRequest p;
    p.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    p.connectionId = ConnectionId;
    postEvent<Id>(target, p);
}

// Matched by server serial, not by connection id. The flag becomes a payload of one byte, 1 or 0.
inline void postFarlink(wxEvtHandler* target, bool on)
{
    ToggleFarlinkPayload p;
    p.on = on;
    p.serverSerial = ServerSerial;
    postEvent<EVT_ID_TOGGLE_FARLINK>(target, p);
}

// Vendor id at 0, product id at 2, device address at 4, nickname from 8 and serial from 72, which
// leaves 64 bytes for the nickname and 128 for the serial. Numbers are little-endian, so 0x1234
// starts the payload as 34 12. The address is part of the payload here, not of the head.
inline Bytes nicknamePayload(bool withSerial)
{
    Bytes p(200, 0);
    proto_test::putLe16(p, 0, 0x1234);
    proto_test::putLe16(p, 2, 0x5678);
    proto_test::putLe32(p, 4, 0x01020304);
    proto_test::putText(p, 8, "Printer");
    if (withSerial)
        proto_test::putText(p, 72, "SN42");
    return p;
}

// Two ids of two bytes, a flag byte at 4 and a serial field of 128 bytes from 5 make the 133.
// Without the flag the serial field stays zero, yet the message keeps its full length.
inline Bytes ignorePayload(bool qualify)
{
    Bytes p(133, 0);
    proto_test::putLe16(p, 0, 0x1234);
    proto_test::putLe16(p, 2, 0x5678);
    if (qualify) {
        p[4] = 1;
        proto_test::putText(p, 5, "SN-77");
    }
    return p;
}

// The port is that of the server the host-and-port rename is meant for.
inline std::vector<Case> all(int port = Port)
{
    using proto_test::messageBytes;
    // Static, so the lambdas below can use it without a capture and it outlives this call. The
    // inner zero and the 255 would expose code that treats the block as text.
    static const Bytes secret = {1, 2, 3, 0, 255};
    // A row must produce exactly one message. The 27 rows use 18 different event ids, a number
    // that RequestsForOtherServersPassOnUntouched checks, so a row with a new id changes that test
    // too.
    return {
        {"use", [](wxEvtHandler* t) { postQualified<EVT_ID_USE_DEVICE_REQUEST>(t, ConnectionId, 7); },
         messageBytes(MSG_BIND, {}, 7)},
        {"stop using", [](wxEvtHandler* t) { postQualified<EVT_ID_STOP_USING_DEVICE_REQUEST>(t, ConnectionId, 8); },
         messageBytes(MSG_UNBIND, {}, 8)},
        {"rename by serial",
         [](wxEvtHandler* t) {
             postEvent<EVT_ID_RENAME_SERVER_REQUEST>(t, RenameServerPayload(ServerSerial, "New Name"));
         },
         messageBytes(MSG_RENAME_SERVER, text("New Name", false))},
        {"rename to empty",
         [](wxEvtHandler* t) { postEvent<EVT_ID_RENAME_SERVER_REQUEST>(t, RenameServerPayload(ServerSerial, "")); },
         messageBytes(MSG_RENAME_SERVER, {})},
        {"rename by host and port",
         [port](wxEvtHandler* t) {
             // Host and port just select the server; the message carries nothing but the new name.
             RenameServerByHostnamePortEvent p;
             p.host = Host;
             p.port = port;
             // The literal is split because a hex escape takes in as many hex digits as follow:
             // joined up, the b and e of "ber" would become part of \x9C.
             p.newName = wxString::FromUTF8("\xC3\x9C"
                                            "ber");
             postEvent<EVT_ID_RENAME_SERVER_BY_HOST_PORT>(t, p);
         },
         messageBytes(MSG_RENAME_SERVER,
                      text("\xC3\x9C"
                           "ber",
                           false))},
        {"nickname with serial",
         [](wxEvtHandler* t) {
             postEvent<EVT_ID_SET_DEVICE_NICKNAME_REQUEST>(
                 t, SetDeviceNicknamePayload(0x01020304, ConnectionId, 0x1234, 0x5678, "SN42", "Printer"));
         },
         messageBytes(MSG_SET_DEVICE_NICKNAME, nicknamePayload(true))},
        {"nickname without serial",
         [](wxEvtHandler* t) {
             // With an empty serial the payload keeps its 200 bytes, and those from 72 on stay
             // zero.
             postEvent<EVT_ID_SET_DEVICE_NICKNAME_REQUEST>(
                 t, SetDeviceNicknamePayload(0x01020304, ConnectionId, 0x1234, 0x5678, "", "Printer"));
         },
         messageBytes(MSG_SET_DEVICE_NICKNAME, nicknamePayload(false))},
        {"device command",
         [](wxEvtHandler* t) { postAddressString<EVT_ID_DEVICE_COMMAND_REQUEST>(t, ConnectionId, 0, "abc"); },
         messageBytes(MSG_DEVICE_COMMAND, text("abc", true))},
        {"device command, non-ASCII",
         [](wxEvtHandler* t) {
             // The letter in the middle takes two bytes in UTF-8, so three characters become four
             // bytes and a zero end. FromUTF8 keeps the conversion independent of the current
             // locale.
             postAddressString<EVT_ID_DEVICE_COMMAND_REQUEST>(t, ConnectionId, 0, wxString::FromUTF8("h\xC3\xA4h"));
         },
         messageBytes(MSG_DEVICE_COMMAND, text("h\xC3\xA4h", true))},
        {"port power on", [](wxEvtHandler* t) { postPower(t, 5, 1); }, messageBytes(MSG_POWER_PORT, {1, 0, 0, 0}, 5)},
        {"port power off", [](wxEvtHandler* t) { postPower(t, 6, 0); }, messageBytes(MSG_POWER_PORT, {0, 0, 0, 0}, 6)},
        {"server admin", [](wxEvtHandler* t) { postEvent<EVT_ID_REQUEST_SERVER_ADMIN>(t, ConnectionId); },
         messageBytes(MSG_GET_SERVER_ADMIN, {})},
        {"remote exec", [](wxEvtHandler* t) { postEncrypted<EVT_ID_REMOTE_EXEC_REQUEST>(t, secret); },
         messageBytes(MSG_REMOTE_EXEC, secret)},
        {"admin password", [](wxEvtHandler* t) { postEncrypted<EVT_ID_SET_ADMIN_PASSWORD>(t, secret); },
         messageBytes(MSG_SET_ADMIN_PASSWORD, secret)},
        {"ignore", [](wxEvtHandler* t) { postIgnore(t, ConnectionId, false); },
         messageBytes(MSG_IGNORE_DEVICE, ignorePayload(false))},
        {"ignore by serial", [](wxEvtHandler* t) { postIgnore(t, ConnectionId, true); },
         messageBytes(MSG_IGNORE_DEVICE, ignorePayload(true))},
        {"add reverse client",
         [](wxEvtHandler* t) { postEvent<EVT_ID_ADD_REVERSE_CLIENT>(t, ReversePayload(ServerSerial, "host1", 7575)); },
         messageBytes(MSG_ADD_REVERSE_CLIENT, text("host1:7575", true))},
        {"remove reverse client",
         [](wxEvtHandler* t) {
             // Host and port are joined with a colon into one text. The serial selects the server
             // and is not sent.
             postEvent<EVT_ID_REMOVE_REVERSE_CLIENT>(t, ReversePayload(ServerSerial, "10.0.0.2", 80));
         },
         messageBytes(MSG_REMOVE_REVERSE_CLIENT, text("10.0.0.2:80", true))},
        {"unignore",
         [](wxEvtHandler* t) { postAddressString<EVT_ID_UNIGNORE_DEVICE>(t, ConnectionId, 0, "4660/22136/SN-77"); },
         messageBytes(MSG_UNIGNORE_DEVICE, text("4660/22136/SN-77", true))},
        {"list reverse clients",
         [](wxEvtHandler* t) {
             StringPayload p;
             p.string = ServerSerial;
             postEvent<EVT_ID_LIST_REVERSE_CLIENTS>(t, p);
         },
         messageBytes(MSG_LIST_REVERSE_CLIENTS, {})},
        {"list ignored",
         [](wxEvtHandler* t) { postAddressString<EVT_ID_LIST_IGNORED_DEVICES>(t, ConnectionId, 0, ""); },
         messageBytes(MSG_LIST_IGNORED, {})},
        {"device password",
         [](wxEvtHandler* t) { postAddressString<EVT_ID_SEND_DEVICE_PASSWORD>(t, ConnectionId, 9, "secret"); },
         messageBytes(MSG_DEVICE_PASSWORD, text("5eb65d433a752f20d1da4eb86c784c8a", false), 9)},
        {"device password with user",
         [](wxEvtHandler* t) { postAddressString<EVT_ID_SEND_DEVICE_PASSWORD>(t, ConnectionId, 9, "alice\\pa\\ss"); },
         messageBytes(MSG_DEVICE_PASSWORD, text("401scej7d8hl9x49kh8k9nc30k6d7vuvladvj", false), 9)},
        {"device password, empty",
         [](wxEvtHandler* t) { postAddressString<EVT_ID_SEND_DEVICE_PASSWORD>(t, ConnectionId, 10, ""); },
         messageBytes(MSG_DEVICE_PASSWORD, text("d47674ac2c7e54972b55dccb0338e717", false), 10)},
        {"device password, non-ASCII",
         [](wxEvtHandler* t) {
             // The password itself is not in the message: the expected payload is a text of 32
             // characters without a zero end, and the device address goes in the head. In the case
             // with a user, the name before the first backslash follows those 32 characters.
             postAddressString<EVT_ID_SEND_DEVICE_PASSWORD>(t, ConnectionId, 11, wxString::FromUTF8("p\xC3\xA4ss"));
         },
         messageBytes(MSG_DEVICE_PASSWORD, text("9c02cb0adfcf4ad8a422c2ea9f35d2e3", false), 11)},
        {"farlink on", [](wxEvtHandler* t) { postFarlink(t, true); }, messageBytes(MSG_SET_FARLINK, {1})},
        {"farlink off", [](wxEvtHandler* t) { postFarlink(t, false); }, messageBytes(MSG_SET_FARLINK, {0})},
    };
}

} // namespace request_cases
