/*
 * Decodes device announcements, status words, server configuration and texts from a server's
 * messages. Each reader wraps the message in a PayloadView, so a short payload gives zeros or
 * empty texts. Optional fields are taken only when the payload length reaches the end of their
 * part.
 */
#include "core/wire/ServerMessages.h"

#include "core/wire/PayloadView.h"

namespace server_messages {
namespace {

struct BindResult {
    int32_t status;
    int32_t result;
};

// Every status not listed is a plain refusal.
constexpr BindResult bindResults[] = {
    {BindStatusSuccess, BindResultSuccess},
    {-1, 1},
    {-7, 6},
    {-8, 7},
};

void readBasePart(const PayloadView& p, DeviceEvent& ev)
{
    ev.idVendor = p.u16(0);
    ev.idProduct = p.u16(2);
    ev.vendor = p.utf8(4, 64);
    ev.product = p.utf8(68, 64);
    ev.address = p.u32(132);
    // Only the low two bits are kept: 0x07 gives state 3.
    ev.state = p.u8(136) & 3;
    ev.boundConnectionUUID = p.bytes<16>(137);
    ev.boundConnectionIp = p.bytes<4>(153);
    ev.nickname = p.utf8(157, 64);
    ev.numConfigurations = p.u8(221);
    ev.numInterfacesInFirstConfiguration = p.u8(222);
    ev.firstInterfaceClass = p.u8(223);
    ev.firstInterfaceSubClass = p.u8(224);
    ev.firstInterfaceProtocol = p.u8(225);
}

// Each size is where its field ends, such as 226 + 64 = 290 for the client id. A payload of 310
// bytes gives the client id and the IPv6 address but no serial, which needs 434.
void readOptionalPart(const PayloadView& p, DeviceEvent& ev)
{
    if (p.length() >= DeviceInfoClientIdSize)
        ev.clientId = p.utf8(226, 64);
    if (p.length() >= DeviceInfoIp6Size)
        ev.boundConnectionIp6 = p.bytes<16>(290);
    if (p.length() >= DeviceInfoSerialSize)
        ev.deviceSerial = p.utf8(306, 128);
    if (p.length() >= DeviceInfoHostnameSize)
        ev.boundClientHostname = p.utf8(434, 64);
    if (p.length() >= DeviceInfoHideClientSize)
        ev.hideClientInfo = p.u8(498) != 0;
}

} // namespace

DeviceEvent readDeviceAnnouncement(const uint8_t* message)
{
    const PayloadView p(message);
    DeviceEvent ev;
    // A short announcement yields a default event with no other sign of failure, so a caller that
    // must tell the two apart has to check the length itself.
    if (p.length() < DeviceInfoBaseSize)
        return ev;
    readBasePart(p, ev);
    readOptionalPart(p, ev);
    return ev;
}

int32_t readStatus(const uint8_t* message)
{
    return PayloadView(message).s32(0);
}

// Status -7 gives 6, while an unlisted one such as -2 gives 4. Status -6 is unlisted too, so
// callers must handle it before coming here.
int32_t bindResultCode(int32_t status)
{
    for (const BindResult& entry : bindResults) {
        if (entry.status == status)
            return entry.result;
    }
    return BindResultRefused;
}

ServerConfigChangedEvent readServerConfig(const uint8_t* message, uint16_t connectionId)
{
    const PayloadView p(message);
    // Between 165 and 186 bytes the flags at 169 and 170 may be present but still read as 0,
    // because they count only together with the id that ends at 187.
    const bool hasFarlink = p.length() >= ServerConfigFarlinkSize;
    const bool hasPin = p.length() >= ServerConfigPinSize;
    const std::array<uint8_t, 16> id = hasFarlink ? p.bytes<16>(171) : std::array<uint8_t, 16>{};
    const std::array<uint8_t, 4> pin = hasPin ? p.bytes<4>(187) : std::array<uint8_t, 4>{};
    return ServerConfigChangedEvent(connectionId, p.utf8(0, 128), p.local(128, 37), hasFarlink ? p.u8(169) : 0,
                                    hasFarlink ? p.u8(170) : 0, id.data(), pin.data(),
                                    hasPin ? static_cast<int8_t>(p.u8(191)) : 0);
}

wxString readServerErrorText(const uint8_t* message)
{
    return PayloadView(message).local(0, PayloadView::OpenEnded);
}

wxString readNoticeText(const uint8_t* message)
{
    // A payload of 32 bytes or fewer gives an empty text.
    return PayloadView(message).local(TextNoticeTextOffset, PayloadView::OpenEnded);
}

wxString readListText(const uint8_t* message)
{
    return PayloadView(message).utf8(0, PayloadView::OpenEnded);
}

} // namespace server_messages
