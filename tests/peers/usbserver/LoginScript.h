#pragma once
// The login and keep-alive side of the simulated server: answers the
// client's login message with a login answer of a chosen payload length,
// answers pings (or stays silent), and builds the server's time request.
//
//   simserver::LoginBehaviour behaviour;
//   behaviour.answer.payloadLength = 444;      // the form with a host name
//   simserver::installLoginScript(server, behaviour);
//
// The login answer, offsets from the start of the message:
//    33    1  protocol version
//    34  128  server name
//   162   37  server serial
//   199    2  (unused)
//   201   16  connection identifier
//   217    3  server major, minor, revision
//   220    1  remote administration
//   221  256  host name
//   477  256  interface name
//   733    1  rendezvous available
//   734    1  rendezvous enabled
//   735   16  rendezvous id
//   751    4  rendezvous PIN
//   755    1  rendezvous authorisation
// A shorter payload simply ends earlier: whatever does not fit is left out.

#include "SimMessage.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace simserver {

class SimServer;

inline constexpr uint8_t kLoginType = 0;
inline constexpr uint8_t kLoginAnswerType = 1;
inline constexpr uint8_t kPingType = 10;
inline constexpr uint8_t kPingAnswerType = 11;
inline constexpr uint8_t kTimeRequestType = 12;
inline constexpr uint8_t kTimeReplyType = 15;
// The whole login answer, every optional part included.
inline constexpr uint32_t kFullLoginAnswer = 723;

struct LoginAnswerFields {
    uint8_t version = 8;
    std::string serverName = "Sim Hub";
    std::string serial = "SIM-000123";
    std::array<uint8_t, 16> uuid{};
    uint8_t major = 5;
    uint8_t minor = 4;
    uint8_t revision = 3;
    uint8_t remoteAdmin = 1;
    std::string hostname = "simhub.local";
    std::string interfaceName = "eth0";
    uint8_t farlinkAvailable = 1;
    uint8_t farlinkEnabled = 1;
    std::array<uint8_t, 16> farlinkId{};
    std::array<uint8_t, 4> farlinkPin{};
    int8_t farlinkAuthorized = -3;
    uint32_t payloadLength = kFullLoginAnswer;
};

// The login answer with exactly `payloadLength` payload bytes. Texts longer
// than their field are cut to it (no terminator then).
SimMessage makeLoginAnswer(const LoginAnswerFields& fields);

struct LoginBehaviour {
    bool answerLogin = true;
    LoginAnswerFields answer;
    // How long the server thinks before it answers the login.
    std::chrono::milliseconds answerDelay{0};
    bool answerPings = true;
};

// Installs the login and ping handlers on the server (replacing any handler
// for those two types).
void installLoginScript(SimServer& server, const LoginBehaviour& behaviour);

// The server's time request (header only).
SimMessage makeTimeRequest();

// A loopback port on which nothing listens: bound to find it, then released.
// 0 when no port could be had.
uint16_t unusedLoopbackPort();

} // namespace simserver
