#pragma once
// Every configuration key of the client with the type its readers use and the
// default they pass. Readers take the default from here instead of repeating
// literals; keys built from a pattern ("/AutoShare/%s", hooks) are formatted
// by their users from the prefixes below.

#include <vector>

namespace cfg {

enum class KeyType { Text, Bool, Integer };

struct TextKey {
    const char* path;
    const char* def;
};
struct BoolKey {
    const char* path;
    bool def;
};
struct IntKey {
    const char* path;
    long def;
};

// "/General/AutoFind" has no fixed default: its readers pass the
// application's startWithAutoFind, so only the path is listed.
inline constexpr const char* AutoFind = "/General/AutoFind";

inline constexpr TextKey Language{"/General/Language", "ZH-CN"};
inline constexpr BoolKey AdminMode{"/General/AdminMode", true};
inline constexpr BoolKey QualifyByName{"/General/QualifyByName", false};
inline constexpr BoolKey QualifyByInterface{"/General/QualifyByInterface", false};
inline constexpr BoolKey QualifyNicknameBySerial{"/General/QualifyNicknameBySerial", true};
inline constexpr BoolKey QualifyNicknameByAddress{"/General/QualifyNicknameByAddress", false};
inline constexpr TextKey AutoUseDelaySec{"/General/AutoUseDelaySec", "0"};
inline constexpr TextKey RetryAutoUseDelaySec{"/General/RetryAutoUseDelaySec", "2"};
inline constexpr TextKey PresavedPasswords{"/General/PresavedPasswords", ""};
inline constexpr BoolKey ReverseLookup{"/General/ReverseLookup", false};
inline constexpr BoolKey SSLReverseLookup{"/General/SSLReverseLookup", false};
inline constexpr IntKey ReverseLookupPort{"/General/ReverseLookupPort", 17627};
inline constexpr IntKey SSLReverseLookupPort{"/General/SSLReverseLookupPort", 17624};
inline constexpr TextKey SSLPort{"/General/SSLPort", "17626"};
inline constexpr TextKey SSLCAFile{"/General/SSLCAFile", ""};
inline constexpr TextKey SSLClientCert{"/General/SSLClientCert", ""};
inline constexpr IntKey AutoRefreshLookupPeriod{"/General/AutoRefreshLookupPeriod", 30};
inline constexpr IntKey BonjourLookupTimeout{"/General/BonjourLookupTimeout", 4};
inline constexpr IntKey BonjourResolverTimeout{"/General/BonjourResolverTimeout", 2};
inline constexpr BoolKey OptimizeIsoOut{"/General/OptimizeIsoOut", false};
inline constexpr BoolKey SetAddressInstanceId{"/General/SetAddressInstanceId", false};
inline constexpr BoolKey AutoExpandTree{"/General/AutoExpandTree", true};
inline constexpr BoolKey AutoMinimize{"/General/AutoMinimize", false};
inline constexpr BoolKey AlwaysOnTop{"/General/AlwaysOnTop", false};
inline constexpr IntKey MainFrameWidth{"/General/MainFrameWidth", 400};
inline constexpr IntKey MainFrameHeight{"/General/MainFrameHeight", 250};
inline constexpr IntKey MainFrameX{"/General/MainFrameX", 0};
inline constexpr IntKey MainFrameY{"/General/MainFrameY", 0};
inline constexpr TextKey ShowMenuItems{"/General/ShowMenuItems", ""};
inline constexpr TextKey HideMenuItems{
    "/General/HideMenuItems",
    "CHECK_FOR_UPDATES_MENU_ITEM,SETTINGS_MENU_ITEM,AUTOUSE_ALL_DEVICES_MENU_ITEM,"
    "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM,AUTO_USE_DEVICE_MENU_ITEM,AUTO_USE_PORT_MENU_ITEM,"
    "AUTO_USE_DEVICE_PORT_MENU_ITEM,IGNORE_DEVICE_MENU_ITEM"};
inline constexpr TextKey HotKeys{"/General/HotKeys", ""};
// Where "Check for Updates..." asks for the newest client version: a plain
// HTTP address. No default: a client that was not given one does not ask.
inline constexpr TextKey UpdateCheckAddress{"/General/UpdateCheckAddress", ""};
inline constexpr TextKey ManualHubs{"/Settings/ManualHubs", ""};
inline constexpr IntKey PingInterval{"/Transport/PingInterval", 3};
inline constexpr IntKey PingTimeout{"/Transport/PingTimeout", 10};
inline constexpr IntKey CompressionLimit{"/Transport/CompressionLimit", 384};
// The administrators' group whose members may use the service's pipe; no
// group (root and the service only) when empty or, for the default, absent.
inline constexpr TextKey PipeAdminGroup{"/Service/PipeAdminGroup", "zrclient-admin"};

// Pattern keys: "/AutoShare/All", "/AutoShare/%s", "/AutoShare/%s.%u",
// "/AutoShare/%s.%d.%d", "/AutoShare/%s.%d.%d.%u".
inline constexpr const char* AutoShareGroup = "AutoShare";
inline constexpr const char* AutoShareAll = "/AutoShare/All";
inline constexpr const char* AutoSharePrefix = "/AutoShare/";
// Hook keys, read with the suffixes ".%04x.%04x.%u.%s", ".%04x.%04x" or ".%s".
inline constexpr const char* HookBeforeBind = "/Events/onClientBeforeBind";
inline constexpr const char* HookAfterBind = "/Events/onClientAfterBind";
inline constexpr const char* HookBeforeUnbind = "/Events/onClientBeforeUnbind";
inline constexpr const char* HookAfterUnbind = "/Events/onClientAfterUnbind";

// The fixed keys as one table, for tests and for the pipe's configuration
// commands that need to know a key's type.
struct KeyInfo {
    const char* path;
    KeyType type;
    const char* textDefault; // Text keys
    long numberDefault;      // Bool (0/1) and Integer keys
};
const std::vector<KeyInfo>& allKeys();

} // namespace cfg
