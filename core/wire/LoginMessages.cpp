/*
 * Builds the login, time reply and debug level messages and decodes the server's login answer. The
 * makers allocate a zeroed message and fill in its payload, and the caller then owns the block.
 * The reader refuses an answer shorter than the fixed part, then reads that part and whichever
 * optional parts the payload length covers.
 */
#include "core/wire/LoginMessages.h"

#include "core/wire/Message.h"
#include "core/wire/MessageTypes.h"
#include "core/wire/PayloadView.h"
#include "core/wire/Utf8Text.h"

namespace login_messages {

namespace {

// Payload offsets.
constexpr size_t UserNameOffset = 0;
constexpr size_t ComputerNameOffset = LoginTextField;

constexpr size_t VersionOffset = 0;
constexpr size_t ServerNameOffset = 1;
constexpr size_t ServerNameSize = 128;
constexpr size_t SerialOffset = 129;
constexpr size_t SerialSize = 37;
constexpr size_t UuidOffset = 168;
constexpr size_t MajorOffset = 184;
constexpr size_t MinorOffset = 185;
constexpr size_t RevisionOffset = 186;
constexpr size_t RemoteAdminOffset = 187;
constexpr size_t HostnameOffset = 188;
constexpr size_t HostnameSize = 256;
constexpr size_t InterfaceOffset = 444;
constexpr size_t InterfaceSize = 256;
constexpr size_t FarlinkAvailableOffset = 700;
constexpr size_t FarlinkEnabledOffset = 701;
constexpr size_t FarlinkIdOffset = 702;
constexpr size_t FarlinkPinOffset = 718;
constexpr size_t FarlinkAuthorizedOffset = 722;

// Each optional part begins where the payload is long enough for its last
// field.
static_assert(AnswerFixedPart == RevisionOffset + 1 && AnswerWithRemoteAdmin == RemoteAdminOffset + 1 &&
                  AnswerWithHostname == HostnameOffset + HostnameSize &&
                  AnswerWithInterfaceName == InterfaceOffset + InterfaceSize &&
                  AnswerWithFarlink == FarlinkIdOffset + 16 && AnswerWithFarlinkPin == FarlinkAuthorizedOffset + 1,
              "the login answer's parts");

// Runs only once 187 payload bytes are known to be there, so a zero read here was sent and does
// not stand for a missing field.
void readFixedPart(const PayloadView& p, LoginAnswer& out)
{
    out.protocolVersion = p.u8(VersionOffset);
    if (p.u8(ServerNameOffset) != 0)
        out.serverName = p.utf8(ServerNameOffset, ServerNameSize);
    out.serverSerial = p.utf8(SerialOffset, SerialSize);
    out.uuid = p.bytes<16>(UuidOffset);
    out.serverMajor = p.u8(MajorOffset);
    out.serverMinor = p.u8(MinorOffset);
    out.serverRevision = p.u8(RevisionOffset);
}

// The thresholds rise, so a part that is present implies all those before it. An answer of 500
// bytes sets hasRemoteAdmin and hasHostname (444 <= 500) but not hasInterfaceName (500 < 700).
void readOptionalParts(const PayloadView& p, LoginAnswer& out)
{
    const uint32_t n = p.length();
    out.hasRemoteAdmin = n >= AnswerWithRemoteAdmin;
    if (out.hasRemoteAdmin)
        out.remoteAdmin = p.u8(RemoteAdminOffset) == 1;
    out.hasHostname = n >= AnswerWithHostname;
    if (out.hasHostname)
        out.hostname = p.utf8(HostnameOffset, HostnameSize);
    out.hasInterfaceName = n >= AnswerWithInterfaceName;
    if (out.hasInterfaceName)
        out.interfaceName = p.utf8(InterfaceOffset, InterfaceSize);
    // A payload of 700 to 717 bytes already holds the two flag bytes, but the part is taken whole
    // or not at all, so they are ignored.
    out.hasFarlink = n >= AnswerWithFarlink;
    if (out.hasFarlink) {
        out.farlinkAvailable = p.u8(FarlinkAvailableOffset) != 0;
        out.farlinkEnabled = p.u8(FarlinkEnabledOffset) != 0;
        out.farlinkId = p.bytes<16>(FarlinkIdOffset);
    }
    out.hasFarlinkPin = n >= AnswerWithFarlinkPin;
    if (out.hasFarlinkPin) {
        out.farlinkPin = p.bytes<4>(FarlinkPinOffset);
        // The byte is signed: 0xFF reads as -1.
        out.farlinkAuthorized = static_cast<int8_t>(p.u8(FarlinkAuthorizedOffset));
    }
}

} // namespace

uint8_t* makeLoginMsg(const wxString& userName, const wxString& computerName)
{
    uint8_t* m = msg::allocate(MSG_LOGIN, LoginPayloadSize);
    if (!m)
        return nullptr;
    uint8_t* p = msg::payload(m);
    // One byte less than the field is offered, so its last byte stays zero from allocate() and
    // ends the text.
    msg::writeUtf8Cut(p + UserNameOffset, LoginTextField - 1, userName);
    msg::writeUtf8Cut(p + ComputerNameOffset, LoginTextField - 1, computerName);
    return m;
}

// The answer is not reset first. Pass a fresh LoginAnswer, or fields of uncovered parts, and a
// server name that was sent empty, keep their earlier values.
bool readLoginAnswer(const uint8_t* message, LoginAnswer& out)
{
    if (!message)
        return false;
    const PayloadView p(message);
    if (p.length() < AnswerFixedPart)
        return false;
    readFixedPart(p, out);
    readOptionalParts(p, out);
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
    // The whole field may be filled, 1 + 32 = 33 bytes, so unlike the login texts this one can
    // lack a terminator.
    msg::writeUtf8Cut(p + 1, DebugLevelTextField, text);
    return m;
}

} // namespace login_messages
