/*
 * Turns discovery services on and off in answer to thread events. One constant per switch ties a
 * configuration key to the one or two service names it controls. The flip handlers hand theirs to
 * flip, which inverts the value read and has tellServices post one start or stop event per name to
 * the target. disableAutoFind skips the read and goes straight to off.
 */
#include "engine/DiscoverySwitches.h"

#include "contract/Application.h"
#include "contract/ConfigKeys.h"
#include "contract/ThreadEvents.h"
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
    // A switch with a single service leaves the second slot null, and tellServices skips it.
    const char* services[2];
};

constexpr DiscoverySwitch kAutoFind{cfg::AutoFind, {kBonjour, kBonjourSsl}};
constexpr DiscoverySwitch kReverseLookup{cfg::ReverseLookup.path, {kReverse, nullptr}};
constexpr DiscoverySwitch kSslReverseLookup{cfg::SSLReverseLookup.path, {kSslReverse, nullptr}};

void tellServices(wxEvtHandler* target, const DiscoverySwitch& which, int32_t command)
{
    for (const char* service : which.services)
        if (service)
            postEvent<EVT_ID_LOOKUP_STATE_CONTROL>(target, LookupStateControlEvent(service, command));
}

// The write's result does not matter: the services follow the request.
void flip(Application& app, wxEvtHandler* target, const DiscoverySwitch& which, bool def)
{
    // This one reading decides both the value written and the command, so they agree even if the
    // write fails. With no stored key and a default of true, the first flip writes false and posts
    // stops.
    bool wasOn = app.configReadBool(which.key, def);
    app.configWriteBool(which.key, !wasOn);
    tellServices(target, which, wasOn ? LookupStateControlEvent::CommandStop : LookupStateControlEvent::CommandStart);
}
} // namespace

DiscoverySwitches::DiscoverySwitches(Application& application, wxEvtHandler* target)
    : application(application), target(target)
{ }

void DiscoverySwitches::bindEvents()
{
    events = EventBindings(this,
                           {onEvent<EVT_ID_SET_AUTO_FIND>(&DiscoverySwitches::flipAutoFind),
                            onEvent<EVT_ID_SET_REVERSE_LOOKUP>(&DiscoverySwitches::flipReverseLookup),
                            onEvent<EVT_ID_SET_SSL_REVERSE_LOOKUP>(&DiscoverySwitches::flipSslReverseLookup),
                            onEvent<EVT_ID_DISABLE_AUTO_FIND>(&DiscoverySwitches::disableAutoFind)});
}

void DiscoverySwitches::unbindEvents()
{
    events.reset();
}

void DiscoverySwitches::flipAutoFind()
{
    flip(application, target, kAutoFind, application.startWithAutoFind);
}

void DiscoverySwitches::flipReverseLookup()
{
    flip(application, target, kReverseLookup, cfg::ReverseLookup.def);
}

void DiscoverySwitches::flipSslReverseLookup()
{
    flip(application, target, kSslReverseLookup, cfg::SSLReverseLookup.def);
}

void DiscoverySwitches::disableAutoFind()
{
    // Written without reading first, so a repeated request leaves the search off, where a second
    // flip would start it again.
    application.configWriteBool(kAutoFind.key, false);
    tellServices(target, kAutoFind, LookupStateControlEvent::CommandStop);
}
