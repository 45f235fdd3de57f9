#pragma once
// The keywords of the pipe's commands, shared by the pipe server's command
// table and every program that sends a request (the command line's one-shot
// switches, the service GUI, the program's start), so that each keyword is
// spelt once.

namespace pipecmd {

inline constexpr const char* Use = "USE";
inline constexpr const char* Exit = "EXIT";
inline constexpr const char* StopUsing = "STOP USING";
inline constexpr const char* StopUsingAll = "STOP USING ALL";
inline constexpr const char* StopUsingAllLocal = "STOP USING ALL LOCAL";
inline constexpr const char* DeviceRename = "DEVICE RENAME";
inline constexpr const char* DeviceInfo = "DEVICE INFO";
inline constexpr const char* List = "LIST";
inline constexpr const char* GetClientState = "GET CLIENT STATE";
inline constexpr const char* Help = "HELP";
inline constexpr const char* IsService = "IS SERVICE";
inline constexpr const char* Show = "SHOW";
inline constexpr const char* AutoFind = "AUTOFIND";
inline constexpr const char* ClearLog = "CLEAR LOG";
inline constexpr const char* Reverse = "REVERSE";
inline constexpr const char* ReverseOn = "REVERSE ON";
inline constexpr const char* ReverseOff = "REVERSE OFF";
inline constexpr const char* SslReverse = "SSLREVERSE";
inline constexpr const char* SslReverseOn = "SSLREVERSE ON";
inline constexpr const char* SslReverseOff = "SSLREVERSE OFF";
inline constexpr const char* AutoUseAll = "AUTO USE ALL";
inline constexpr const char* AutoUseHub = "AUTO USE HUB";
inline constexpr const char* AutoUsePort = "AUTO USE PORT";
inline constexpr const char* AutoUseDevice = "AUTO USE DEVICE";
inline constexpr const char* AutoUseDevicePort = "AUTO USE DEVICE PORT";
inline constexpr const char* AutoUseClearAll = "AUTO USE CLEAR ALL";
inline constexpr const char* ManualHubAdd = "MANUAL HUB ADD";
inline constexpr const char* ManualHubRemove = "MANUAL HUB REMOVE";
inline constexpr const char* ManualHubRemoveAll = "MANUAL HUB REMOVE ALL";
inline constexpr const char* ManualHubList = "MANUAL HUB LIST";
inline constexpr const char* AddReverse = "ADD REVERSE";
inline constexpr const char* RemoveReverse = "REMOVE REVERSE";
inline constexpr const char* ListReverse = "LIST REVERSE";
inline constexpr const char* CustomEvent = "CUSTOM EVENT";
inline constexpr const char* ServerInfo = "SERVER INFO";
inline constexpr const char* ServerRename = "SERVER RENAME";
inline constexpr const char* Version = "VERSION";
inline constexpr const char* ConfigWriteString = "CONFIG_WRITE_STRING";
inline constexpr const char* ConfigWriteBool = "CONFIG_WRITE_BOOL";
inline constexpr const char* ConfigWriteInt = "CONFIG_WRITE_INT";
inline constexpr const char* ConfigReadString = "CONFIG_READ_STRING";
inline constexpr const char* ConfigReadLong = "CONFIG_READ_LONG";
inline constexpr const char* ConfigReadInt = "CONFIG_READ_INT";
inline constexpr const char* ConfigReadBool = "CONFIG_READ_BOOL";
// Whether the configuration holds the key, "TRUE" or "FALSE". The reads all
// answer with a value (the default where the key is absent), so a client
// that must tell a stored value from a default asks this first.
inline constexpr const char* ConfigHasKey = "CONFIG_HAS_KEY";
inline constexpr const char* Event = "EVT";
inline constexpr const char* GetConnectionIpAsString = "GET_CONNECTION_IP_AS_STRING";
inline constexpr const char* GetSslPeerInfoString = "GET_SSL_PEER_INFO_STRING";
inline constexpr const char* DeleteConfigOnExit = "DELETE_CONFIG_ON_EXIT";
// Whether the asking user may send the requests that change the service,
// "TRUE" or "FALSE": the service GUI asks before a change, so that it tells
// a user who may not at once and changes nothing.
inline constexpr const char* IsAdministrator = "IS ADMINISTRATOR";
// The reply to such a request from a user who may not send it.
inline constexpr const char* AccessDenied = "ERROR: Access denied";

// The client's answer when the service's pipe is there but a folder on the
// way keeps this user out; the socket's path follows. A program that meets
// it starts nothing of its own beside the service.
inline constexpr const char* ServiceRefusesUser = "ERROR: the client runs as a service, but its pipe keeps you out: ";

} // namespace pipecmd
