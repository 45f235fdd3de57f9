/*
 * Flattens configuration keys of three types into one list of uniform records, so that a caller
 * can walk them without knowing each key's C++ type.
 */
#include "contract/ConfigKeys.h"

namespace cfg {
namespace {
KeyInfo text(const TextKey& k)
{
    // The default sits in the text slot; the numeric slot is a filler 0.
    return {k.path, KeyType::Text, k.def, 0};
}
KeyInfo flag(const BoolKey& k)
{
    // A default of true becomes 1 in the numeric slot and the text slot stays null, so a reader
    // must check the type before using either.
    return {k.path, KeyType::Bool, nullptr, k.def ? 1 : 0};
}
KeyInfo number(const IntKey& k)
{
    return {k.path, KeyType::Integer, nullptr, k.def};
}
} // namespace

const std::vector<KeyInfo>& allKeys()
{
    // Built once, on the first call, even if threads race to make it. AutoFind bypasses flag(), so
    // its default of 1 is set here.
    static const std::vector<KeyInfo> keys = {
        text(Language),
        {AutoFind, KeyType::Bool, nullptr, 1},
        flag(AdminMode),
        flag(QualifyByName),
        flag(QualifyByInterface),
        flag(QualifyNicknameBySerial),
        flag(QualifyNicknameByAddress),
        text(AutoUseDelaySec),
        text(RetryAutoUseDelaySec),
        text(PresavedPasswords),
        flag(ReverseLookup),
        flag(SSLReverseLookup),
        number(ReverseLookupPort),
        number(SSLReverseLookupPort),
        text(SSLPort),
        text(SSLCAFile),
        text(SSLClientCert),
        number(AutoRefreshLookupPeriod),
        number(BonjourLookupTimeout),
        number(BonjourResolverTimeout),
        flag(OptimizeIsoOut),
        flag(SetAddressInstanceId),
        flag(AutoExpandTree),
        flag(AutoMinimize),
        flag(AlwaysOnTop),
        number(MainFrameWidth),
        number(MainFrameHeight),
        number(MainFrameX),
        number(MainFrameY),
        text(ShowMenuItems),
        text(HideMenuItems),
        text(HotKeys),
        text(UpdateCheckAddress),
        text(ManualHubs),
        number(PingInterval),
        number(PingTimeout),
        number(CompressionLimit),
        text(PipeAdminGroup),
    };
    return keys;
}
} // namespace cfg
