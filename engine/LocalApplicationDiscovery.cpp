// The discovery switches: automatic search, the reverse listener and the TLS
// reverse listener, flipped while the program runs. Each flip writes its key
// (so the change also holds at the next start) and tells the discovery
// services concerned to start or stop at once.

#include "engine/LocalApplication.h"

#include "contract/ThreadEvents.h"
#include "contract/ConfigKeys.h"
#include "payloads/LookupStateControlEvent.h"

namespace {
constexpr const char* kBonjour = "Bonjour";
constexpr const char* kBonjourSsl = "Bonjour SSL";
constexpr const char* kReverse = "Reverse";
constexpr const char* kSslReverse = "SSLReverse";

// A switch: its key and the discovery services it controls, in the order
// they are told.
struct DiscoverySwitch {
    const char* key;
    const char* services[2];
};

constexpr DiscoverySwitch kAutoFind{cfg::AutoFind, {kBonjour, kBonjourSsl}};
constexpr DiscoverySwitch kReverseLookup{cfg::ReverseLookup.path, {kReverse, nullptr}};
constexpr DiscoverySwitch kSslReverseLookup{cfg::SSLReverseLookup.path, {kSslReverse, nullptr}};

void tellServices(wxAppConsole* target, const DiscoverySwitch& which, int32_t command)
{
    for (const char* service : which.services)
        if (service)
            postThreadEventPayload(target, EVT_ID_LOOKUP_STATE_CONTROL, LookupStateControlEvent(service, command));
}

// The write's result does not matter: the services follow the request.
void flip(LocalApplication& app, const DiscoverySwitch& which, bool def)
{
    bool wasOn = app.configReadBool(which.key, def);
    app.configWriteBool(which.key, !wasOn);
    tellServices(app.eventTarget(), which,
                 wasOn ? LookupStateControlEvent::CommandStop : LookupStateControlEvent::CommandStart);
}
} // namespace

void LocalApplication::handleSetAutoFind(wxThreadEvent&)
{
    flip(*this, kAutoFind, startWithAutoFind);
}

void LocalApplication::handleSetReverseLookup(wxThreadEvent&)
{
    flip(*this, kReverseLookup, cfg::ReverseLookup.def);
}

void LocalApplication::handleSetSSLReverseLookup(wxThreadEvent&)
{
    flip(*this, kSslReverseLookup, cfg::SSLReverseLookup.def);
}

void LocalApplication::handleDisableAutoFind(wxThreadEvent&)
{
    configWriteBool(kAutoFind.key, false);
    tellServices(app, kAutoFind, LookupStateControlEvent::CommandStop);
}
