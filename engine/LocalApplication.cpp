#include "engine/LocalApplication.h"

#include "engine/AssertionLog.h"
#include "contract/ThreadEvents.h"
#include "engine/ProgramServices.h"
#include "core/session/ConnectionManager.h"
#include "payloads/AppExitRequestPayload.h"
#include "payloads/ClearAutoUsePayload.h"
#include "payloads/IgnoreDevicePayload.h"
#include "payloads/StringPayload.h"

#include <wx/app.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace {
// The store holds stored passwords: owner only. New files get that mode from
// the store's umask; a rewrite copies the mode of the file it replaces, so a
// file made wider (by hand, or by an older version) is narrowed first.
constexpr int kPrivateUmask = 0077;
constexpr mode_t kPrivateMode = 0600;

void keepPrivate(const wxString& path)
{
    if (path.empty())
        return;
    wxScopedCharBuffer name = path.fn_str();
    struct stat info { };
    if (::lstat(name.data(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0077) == 0)
        return;
    if (::chmod(name.data(), kPrivateMode) != 0)
        wxLogWarning("Cannot make the configuration %s private to its owner, error %d", path, errno);
}

// A value that is not a whole decimal number counts as absent.
bool parseDecimal(const wxString& text, long* out)
{
    wxString trimmed = text;
    trimmed.Trim(true).Trim(false);
    return !trimmed.empty() && trimmed.ToLong(out, 10);
}
} // namespace

LocalApplication::LocalApplication(wxAppConsole* application) : app(application)
{
    wxSetAssertHandler(&logToolkitAssertion);
}

LocalApplication::~LocalApplication()
{
    unbindEventHandlers();
    forgetEndSessionHandler();
    // Nothing delayed may reach the application object once this is gone.
    deviceUse.stopDelayedWork();
    deviceUse.releaseClientDriver();
}

bool LocalApplication::flushLocked()
{
    if (!config)
        return false;
    keepPrivate(configPath);
    return config->Flush();
}

void LocalApplication::openStore(const wxString& appName, const wxString& localFile, const wxString& globalFile,
                                 long style)
{
    config = std::make_unique<wxFileConfig>(appName, wxString(), localFile, globalFile, style);
    config->SetUmask(kPrivateUmask);
}

namespace {
// The one writer of the three value kinds: under the configuration's lock,
// the file there (it is closed at the end), the value written and, when
// asked, flushed; a value the file does not get is not written.
template <class Value, class Flush>
bool writeConfigValue(ConfigMutex& mutex, const std::unique_ptr<wxFileConfig>& config, const wxString& key,
                      const Value& value, bool flush, Flush flushLocked)
{
    std::lock_guard<ConfigMutex> lock(mutex);
    if (!config)
        return false;
    bool written = config->Write(key, value);
    if (written && flush)
        written = flushLocked();
    return written;
}
} // namespace

bool LocalApplication::configWriteString(const wxString& key, const wxString& value)
{
    return writeConfigValue(configMutex, config, key, value, true, [this] { return flushLocked(); });
}

bool LocalApplication::configWriteBool(const wxString& key, bool value)
{
    return writeConfigValue(configMutex, config, key, value, true, [this] { return flushLocked(); });
}

bool LocalApplication::configWriteInt(const wxString& key, int value, bool flush)
{
    return writeConfigValue(configMutex, config, key, static_cast<long>(value), flush,
                            [this] { return flushLocked(); });
}

bool LocalApplication::configReadString(const wxString& key, wxString* value)
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    if (!config || !config->HasEntry(key))
        return false;
    return config->Read(key, value);
}

bool LocalApplication::configReadGroup(const wxString& group, std::vector<std::pair<wxString, wxString>>* entries)
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    entries->clear();
    if (!config)
        return false;
    const wxString path = "/" + group;
    if (!config->HasGroup(path))
        return true;
    const wxString previous = config->GetPath();
    config->SetPath(path);
    wxString name;
    long index = 0;
    for (bool more = config->GetFirstEntry(name, index); more; more = config->GetNextEntry(name, index)) {
        wxString value;
        if (config->Read(name, &value))
            entries->emplace_back(path + "/" + name, value);
    }
    config->SetPath(previous);
    return true;
}

bool LocalApplication::configReadString(const wxString& key, wxString* value, const wxString& def)
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    if (!config || !config->HasEntry(key)) {
        *value = def;
        return false;
    }
    return config->Read(key, value, def);
}

wxString LocalApplication::configReadString(const wxString& key, const wxString& def)
{
    wxString value;
    configReadString(key, &value, def);
    return value;
}

bool LocalApplication::configReadLong(const wxString& key, long* value, long def)
{
    wxString text;
    {
        std::lock_guard<ConfigMutex> lock(configMutex);
        if (!config || !config->HasEntry(key) || !config->Read(key, &text)) {
            *value = def;
            return false;
        }
    }
    if (!parseDecimal(text, value)) {
        *value = def;
        return false;
    }
    return true;
}

long LocalApplication::configReadLong(const wxString& key, long def)
{
    long value = def;
    configReadLong(key, &value, def);
    return value;
}

int LocalApplication::configReadInt(const wxString& key, int def)
{
    return static_cast<int>(configReadLong(key, def));
}

bool LocalApplication::configReadBool(const wxString& key, bool def)
{
    long value = 0;
    if (!configReadLong(key, &value, 0))
        return def;
    return value != 0;
}

wxString LocalApplication::getConnectionIpAsString(uint16_t connectionId)
{
    return connectionManager ? connectionManager->getConnectionIpString(connectionId) : wxString();
}

wxString LocalApplication::getSslPeerInfoString(uint16_t connectionId)
{
    return connectionManager ? connectionManager->getSSLPeerInfoString(connectionId) : wxString();
}

DriverServerRoute* LocalApplication::driverServerRoute()
{
    return connectionManager;
}

void LocalApplication::initializeAndLoadConfig()
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    if (!configPath.empty()) {
        wxFileName name(configPath);
        name.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE |
                       wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT);
        configPath = name.GetFullPath();
        openStore(wxString(), configPath, wxString(), wxCONFIG_USE_LOCAL_FILE);
        keepPrivate(configPath);
        wxLogInfo("Using config at %s", configPath);
        return;
    }
    wxFileName besideExe(wxStandardPaths::Get().GetExecutablePath());
    besideExe.SetFullName("zrui.ini");
    if (besideExe.FileExists()) {
        configPath = besideExe.GetFullPath();
        openStore(wxString(), wxString(), configPath, wxCONFIG_USE_LOCAL_FILE);
        wxLogInfo("Found config in executable path, using %s", configPath);
        return;
    }
    openStore("zrui", wxString(), wxString(), wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    configPath = wxFileConfig::GetLocalFileName("zrui");
    keepPrivate(configPath);
    wxLogInfo("Using config at %s", configPath);
}

bool LocalApplication::configDeleteEntry(const wxString& key)
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    return config && config->DeleteEntry(key, true);
}

bool LocalApplication::configDeleteGroupAndFlush(const wxString& group)
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    if (!config)
        return false;
    bool deleted = config->DeleteGroup(group);
    flushLocked();
    return deleted;
}

void LocalApplication::configFlushAndDeleteAll()
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    if (!config)
        return;
    flushLocked();
    config->DeleteAll();
}

void LocalApplication::closeConfig()
{
    std::lock_guard<ConfigMutex> lock(configMutex);
    flushLocked();
    config.reset();
}

namespace {
// The application's own thread-event handlers: the ends of the shutdown
// chain, its own requests and the maintenance of its store, one per id. The
// parts bind the events they handle themselves (bindEventHandlers).
const EventHandlerRow<LocalApplication> kHandlers[] = {
    onEvent<EVT_ID_APP_EXIT_REQUEST>(&LocalApplication::handleAppExitRequest),
    onEvent<EVT_ID_SHUTDOWN>(&LocalApplication::handleShutdown),
    onEvent<EVT_ID_DEBUG_MODE_REQUEST>(&LocalApplication::handleDebugMode),
    onEvent<EVT_ID_DEBUG_MODE_NOTIFY>(&LocalApplication::handleDebugModeNotify),
    onEvent<EVT_ID_TEXT_COMMAND>(&LocalApplication::handleTextCommand),
    onEvent<EVT_ID_SET_TRACE_MESSAGES>(&LocalApplication::handleSetTraceMessages),
    onEvent<EVT_ID_IGNORE_DEVICE>(&LocalApplication::handleIgnoreDevice),
    onEvent<EVT_ID_SET_DEVICE_NICKNAME>(&LocalApplication::handleSetDeviceNickname),
    onEvent<EVT_ID_INSTALL_SERVICE_REQUEST>(&LocalApplication::handleInstallServiceRequest),
    onEvent<EVT_ID_CLEAR_AUTO_USE>(&LocalApplication::handleClearAutoUse),
    onEvent<EVT_ID_REMOVE_DEVICE_HOOK>(&LocalApplication::handleRemoveDeviceHook),
};
} // namespace

// At the start of start-up, each part's and the application's own. Where
// two handlers share an id the one bound later runs first: the
// connection-state table records the connection and device events after
// the parts that read it have bound theirs, so that it runs before them.
// The handlers of other objects (the front end, the pipe, the connection
// manager) are bound later still, and run before these.
void LocalApplication::bindEventHandlers()
{
    handlers = EventBindings(this, kHandlers);
    passwords.bindEvents();
    deviceUse.bindEvents();
    autoUse.bindEvents();
    connectionStates.bindEvents();
    discovery.bindEvents();
    hooks.bindEvents();
}

// At the start of teardown, before anything a handler uses is taken apart.
void LocalApplication::unbindEventHandlers()
{
    handlers.reset();
    hooks.unbindEvents();
    discovery.unbindEvents();
    connectionStates.unbindEvents();
    autoUse.unbindEvents();
    deviceUse.unbindEvents();
    passwords.unbindEvents();
}

void LocalApplication::runClientHook(const char* hookBase, const DeviceEvent& device, const wxString& hubName)
{
    hooks.run(hookBase, device, hubName);
}

void LocalApplication::executeClientHook(const wxString& key, const wxString& commandLine)
{
    hooks.execute(key, commandLine);
}

// "<name>=<value>": the value "REMOVE" (any case) deletes the entry.
void LocalApplication::handleRemoveDeviceHook(const AddressConnIdStringPayload& entry)
{
    const size_t equals = entry.string.find('=');
    if (equals == wxString::npos)
        return;
    const wxString key = ClientHooks::entryKey(entry.string.substr(0, equals));
    const wxString value = entry.string.substr(equals + 1);
    if (value.IsSameAs("REMOVE", false))
        configDeleteEntry(key);
    else
        configWriteString(key, value);
}

wxString LocalApplication::findPresavedPassword(uint32_t address, uint16_t connectionId)
{
    return passwords.find(address, connectionId);
}

void LocalApplication::commitPresavedPassword(uint32_t address, uint16_t connectionId, const ConnectionState* record)
{
    passwords.commit(address, connectionId, record);
}

wxString LocalApplication::storedPasswordToSend(uint32_t address, uint16_t connectionId)
{
    return passwords.sentSinceUse(address, connectionId) ? wxString() : findPresavedPassword(address, connectionId);
}

void LocalApplication::handleClearAutoUse(const ClearAutoUsePayload& clear)
{
    if (clear.scope == "*")
        configDeleteGroupAndFlush(wxString("/") + cfg::AutoShareGroup);
}
