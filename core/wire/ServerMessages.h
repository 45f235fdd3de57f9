#pragma once
// Readers of the messages a server sends of its own accord or in answer to a
// request. Each reads only within the message's payloadLength; the sizes
// below are the fixed parts that a message must carry to be read at all.

#include "payloads/DeviceEvent.h"
#include "payloads/ServerConfigChangedEvent.h"

#include <wx/string.h>

#include <cstdint>

namespace server_messages {

// MSG_DEVICE_INFO: the base part, then the optional fields by the payload
// length each needs.
inline constexpr uint32_t DeviceInfoBaseSize = 226;
inline constexpr uint32_t DeviceInfoClientIdSize = 290;
inline constexpr uint32_t DeviceInfoIp6Size = 306;
inline constexpr uint32_t DeviceInfoSerialSize = 434;
inline constexpr uint32_t DeviceInfoHostnameSize = 498;
inline constexpr uint32_t DeviceInfoHideClientSize = 499;

// The signed status or result word of types 7, 39 and 49.
inline constexpr uint32_t StatusSize = 4;

// MSG_SERVER_CONFIG: the name and text, then the Farlink flags and id, then
// its PIN and authorisation.
inline constexpr uint32_t ServerConfigBaseSize = 165;
inline constexpr uint32_t ServerConfigFarlinkSize = 187;
inline constexpr uint32_t ServerConfigPinSize = 192;

// MSG_TEXT_NOTICE: two identifiers, then the text.
inline constexpr uint32_t TextNoticeTextOffset = 32;
inline constexpr uint32_t TextNoticeBaseSize = 33;

// A bind acknowledgement that goes to the driver must have room for the two
// fields the driver channel writes behind the device data: the 16-bit
// connection id and the 32-bit server device address, the payload's last
// six bytes.
inline constexpr uint32_t BindAckDriverPayloadSize = 65686;
inline constexpr uint32_t BindAckConnectionIdOffset = BindAckDriverPayloadSize - 6;
inline constexpr uint32_t BindAckServerAddressOffset = BindAckDriverPayloadSize - 4;

// Bind statuses and the results they map to.
inline constexpr int32_t BindStatusSuccess = 1;
inline constexpr int32_t BindStatusPasswordNeeded = -6;
inline constexpr int32_t BindResultSuccess = 0;
inline constexpr int32_t BindResultRefused = 4;

// The announcement's own fields; the connection's fields are the caller's.
DeviceEvent readDeviceAnnouncement(const uint8_t* message);
// Signed 32-bit word at payload offset 0 (0 when absent).
int32_t readStatus(const uint8_t* message);
// BindAckEvent's resultCode for a bind status other than -6.
int32_t bindResultCode(int32_t status);
ServerConfigChangedEvent readServerConfig(const uint8_t* message, uint16_t connectionId);
// Payload texts: the server error (local code page, whole payload), the
// notice text (local code page, from offset 32) and the UTF-8 list texts.
wxString readServerErrorText(const uint8_t* message);
wxString readNoticeText(const uint8_t* message);
wxString readListText(const uint8_t* message);

} // namespace server_messages
