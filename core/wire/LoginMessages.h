#pragma once
// The messages a server connection exchanges by itself, beside the protocol
// handler: the login message, the server's login answer, the time reply and
// the connection's debug-level switch. Offsets are from the start of the
// payload (behind the 33-byte header of Message.h); every integer
// little-endian.
//
//   MSG_LOGIN (payload 128)
//      0  64  user name, UTF-8, NUL-terminated (at most 63 bytes of text)
//     64  64  computer name, the same way
//
//   MSG_LOGIN_ACK, payload length n; a field is read only when n covers it
//      0    1  protocol version (8)          always
//      1  128  server name                   always
//    129   37  server serial                 always
//    166    2  (not used)                    always
//    168   16  connection identifier         always
//    184    3  server major, minor, revision always
//    187    1  remote administration (== 1)  n >= 188
//    188  256  host name                     n >= 444
//    444  256  interface name                n >= 700
//    700    1  rendezvous available          n >= 718
//    701    1  rendezvous enabled            n >= 718
//    702   16  rendezvous id                 n >= 718
//    718    4  rendezvous PIN                n >= 723
//    722    1  rendezvous authorisation      n >= 723
//
//   MSG_TIME_REPLY (payload 4): 32-bit seconds since 1970 UTC.
//   MSG_SET_DEBUG_LEVEL (payload 33): level, then 32 text bytes.

#include <wx/string.h>

#include <array>
#include <cstdint>

namespace login_messages {

inline constexpr uint32_t LoginPayloadSize = 128;
inline constexpr size_t LoginTextField = 64;
inline constexpr uint8_t SupportedProtocolVersion = 8;

// Payload lengths at which the optional parts of the login answer begin.
inline constexpr uint32_t AnswerFixedPart = 187;
inline constexpr uint32_t AnswerWithRemoteAdmin = 188;
inline constexpr uint32_t AnswerWithHostname = 444;
inline constexpr uint32_t AnswerWithInterfaceName = 700;
inline constexpr uint32_t AnswerWithFarlink = 718;
inline constexpr uint32_t AnswerWithFarlinkPin = 723;

// The driver's answer to the hub login: its version at this offset.
inline constexpr uint32_t HubLoginAckVersionOffset = 1;
inline constexpr uint32_t HubLoginAckFixedPart = HubLoginAckVersionOffset + 1;

inline constexpr uint32_t TimeReplyPayloadSize = 4;
inline constexpr uint32_t DebugLevelPayloadSize = 33;
inline constexpr size_t DebugLevelTextField = 32;

// What a login answer carries. The has* flags tell which optional parts its
// length covered; fields of parts it did not cover stay as they are here.
struct LoginAnswer {
    uint8_t protocolVersion = 0;
    // Empty when the field's first byte is 0: the caller keeps its own name.
    wxString serverName;
    wxString serverSerial;
    std::array<uint8_t, 16> uuid{};
    uint8_t serverMajor = 0;
    uint8_t serverMinor = 0;
    uint8_t serverRevision = 0;
    bool hasRemoteAdmin = false;
    bool remoteAdmin = false;
    bool hasHostname = false;
    wxString hostname;
    bool hasInterfaceName = false;
    wxString interfaceName;
    bool hasFarlink = false;
    bool farlinkAvailable = false;
    bool farlinkEnabled = false;
    std::array<uint8_t, 16> farlinkId{};
    bool hasFarlinkPin = false;
    std::array<uint8_t, 4> farlinkPin{};
    int8_t farlinkAuthorized = 0;
};

// A new MSG_LOGIN; null when memory runs out. Each text is cut at a UTF-8
// character boundary so that at most 63 bytes remain.
uint8_t* makeLoginMsg(const wxString& userName, const wxString& computerName);

// Reads a MSG_LOGIN_ACK. False when its payload is shorter than the fixed
// part; nothing past 33 + payloadLength is ever read.
bool readLoginAnswer(const uint8_t* message, LoginAnswer& out);

// A new MSG_TIME_REPLY for the given seconds since 1970; null on failure.
uint8_t* makeTimeReply(uint32_t secondsSince1970);

// A new MSG_SET_DEBUG_LEVEL; the text is cut to 32 bytes at a character
// boundary (no terminator when it fills the field). Null on failure.
uint8_t* makeSetDebugLevelMsg(uint8_t level, const wxString& text);

} // namespace login_messages
