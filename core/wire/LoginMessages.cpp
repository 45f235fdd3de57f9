#include "core/wire/LoginMessages.h"

#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"

#include <cstring>
#include <string>

namespace login_messages {

namespace {

constexpr size_t UserNameOffset = msg::HeaderSize;
constexpr size_t ComputerNameOffset = msg::HeaderSize + LoginTextField;

constexpr size_t VersionOffset = 33;
constexpr size_t ServerNameOffset = 34;
constexpr size_t ServerNameSize = 128;
constexpr size_t SerialOffset = 162;
constexpr size_t SerialSize = 37;
constexpr size_t UuidOffset = 201;
constexpr size_t MajorOffset = 217;
constexpr size_t MinorOffset = 218;
constexpr size_t RevisionOffset = 219;
constexpr size_t RemoteAdminOffset = 220;
constexpr size_t HostnameOffset = 221;
constexpr size_t HostnameSize = 256;
constexpr size_t InterfaceOffset = 477;
constexpr size_t InterfaceSize = 256;
constexpr size_t FarlinkAvailableOffset = 733;
constexpr size_t FarlinkEnabledOffset = 734;
constexpr size_t FarlinkIdOffset = 735;
constexpr size_t FarlinkPinOffset = 751;
constexpr size_t FarlinkAuthorizedOffset = 755;

void readFixedPart(const uint8_t* m, LoginAnswer& out)
{
    out.protocolVersion = m[VersionOffset];
    if (m[ServerNameOffset] != 0)
        out.serverName = readTextField(m + ServerNameOffset, ServerNameSize);
    out.serverSerial = readTextField(m + SerialOffset, SerialSize);
    std::memcpy(out.uuid.data(), m + UuidOffset, out.uuid.size());
    out.serverMajor = m[MajorOffset];
    out.serverMinor = m[MinorOffset];
    out.serverRevision = m[RevisionOffset];
}

void readOptionalParts(const uint8_t* m, uint32_t n, LoginAnswer& out)
{
    out.hasRemoteAdmin = n >= AnswerWithRemoteAdmin;
    if (out.hasRemoteAdmin)
        out.remoteAdmin = m[RemoteAdminOffset] == 1;
    out.hasHostname = n >= AnswerWithHostname;
    if (out.hasHostname)
        out.hostname = readTextField(m + HostnameOffset, HostnameSize);
    out.hasInterfaceName = n >= AnswerWithInterfaceName;
    if (out.hasInterfaceName)
        out.interfaceName = readTextField(m + InterfaceOffset, InterfaceSize);
    out.hasFarlink = n >= AnswerWithFarlink;
    if (out.hasFarlink) {
        out.farlinkAvailable = m[FarlinkAvailableOffset] != 0;
        out.farlinkEnabled = m[FarlinkEnabledOffset] != 0;
        std::memcpy(out.farlinkId.data(), m + FarlinkIdOffset, out.farlinkId.size());
    }
    out.hasFarlinkPin = n >= AnswerWithFarlinkPin;
    if (out.hasFarlinkPin) {
        std::memcpy(out.farlinkPin.data(), m + FarlinkPinOffset, out.farlinkPin.size());
        out.farlinkAuthorized = static_cast<int8_t>(m[FarlinkAuthorizedOffset]);
    }
}

// Length of the UTF-8 sequence that begins with this byte; 0 for a byte
// that cannot begin one.
size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

} // namespace

std::string utf8Prefix(const wxString& text, size_t maxBytes)
{
    wxScopedCharBuffer utf8 = text.utf8_str();
    std::string all(utf8.data(), utf8.length());
    size_t end = 0;
    while (end < all.size()) {
        size_t step = sequenceLength(static_cast<unsigned char>(all[end]));
        if (step == 0 || end + step > maxBytes || end + step > all.size())
            break;
        end += step;
    }
    return all.substr(0, end);
}

wxString readTextField(const uint8_t* field, size_t size)
{
    const void* nul = std::memchr(field, 0, size);
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : size;
    return wxString::FromUTF8(reinterpret_cast<const char*>(field), length);
}

uint8_t* makeLoginMsg(const wxString& userName, const wxString& computerName)
{
    uint8_t* m = msg::allocate(MSG_LOGIN, LoginPayloadSize);
    if (!m)
        return nullptr;
    std::string user = utf8Prefix(userName, LoginTextField - 1);
    std::string computer = utf8Prefix(computerName, LoginTextField - 1);
    std::memcpy(m + UserNameOffset, user.data(), user.size());
    std::memcpy(m + ComputerNameOffset, computer.data(), computer.size());
    return m;
}

bool readLoginAnswer(const uint8_t* message, LoginAnswer& out)
{
    if (!message)
        return false;
    uint32_t n = msg::payloadLength(message);
    if (n < AnswerFixedPart)
        return false;
    readFixedPart(message, out);
    readOptionalParts(message, n, out);
    return true;
}

uint8_t* makeTimeReply(uint32_t secondsSince1970)
{
    uint8_t* m = msg::allocate(MSG_TIME_REPLY, TimeReplyPayloadSize);
    if (!m)
        return nullptr;
    msg::writeLe32(msg::payload(m), secondsSince1970);
    return m;
}

uint8_t* makeSetDebugLevelMsg(uint8_t level, const wxString& text)
{
    uint8_t* m = msg::allocate(MSG_SET_DEBUG_LEVEL, DebugLevelPayloadSize);
    if (!m)
        return nullptr;
    uint8_t* p = msg::payload(m);
    p[0] = level;
    std::string label = utf8Prefix(text, DebugLevelTextField);
    std::memcpy(p + 1, label.data(), label.size());
    return m;
}

} // namespace login_messages
