#pragma once
// The messages a client sends to its server on request of the rest of the
// program: each builder returns one zero-filled message ready for the
// connection's send queue, or null (with a log record) when it cannot be
// made. Texts go out as UTF-8.

#include "core/wire/Message.h"
#include "core/wire/Utf8Text.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

namespace server_requests {

// Widths of the fixed text fields; a text is cut so that at least one zero
// byte ends its field.
inline constexpr size_t NicknameFieldSize = 64;
inline constexpr size_t SerialFieldSize = 128;
inline constexpr uint32_t NicknamePayloadSize = 200;
inline constexpr uint32_t IgnorePayloadSize = 133;
inline constexpr size_t DigestTextSize = 32;

msg::Ptr makeClientReady();
msg::Ptr makeBind(uint32_t address);
msg::Ptr makeUnbind(uint32_t address);
msg::Ptr makeRenameServer(const wxString& name);
// An empty serial leaves its field all zero.
msg::Ptr makeSetDeviceNickname(uint16_t idVendor, uint16_t idProduct, uint32_t address, const wxString& nickname,
                               const wxString& deviceSerial);
msg::Ptr makeDeviceCommand(const wxString& command);
msg::Ptr makePowerPort(uint32_t address, uint8_t powerOn);
msg::Ptr makeGetServerAdmin();
// The administration window's enciphered bytes, unchanged (type 56 or 69).
msg::Ptr makeRemoteExec(const uint8_t* data, uint32_t size);
msg::Ptr makeSetAdminPassword(const uint8_t* data, uint32_t size);
msg::Ptr makeIgnoreDevice(uint16_t idVendor, uint16_t idProduct, bool qualifyBySerial, const wxString& deviceSerial);
msg::Ptr makeAddReverseClient(const wxString& host, int port);
msg::Ptr makeRemoveReverseClient(const wxString& host, int port);
msg::Ptr makeListReverseClients();
msg::Ptr makeListIgnored();
msg::Ptr makeUnignoreDevice(const wxString& entry);
// "user\password" or "password": the MD5 of the password part as 32
// lower-case hex digits, then the user part.
msg::Ptr makeDevicePassword(uint32_t address, const wxString& text);
msg::Ptr makeSetFarlink(bool on);

// The cut the fixed text fields use (Utf8Text.h).
using msg::utf8FitLength;

} // namespace server_requests
