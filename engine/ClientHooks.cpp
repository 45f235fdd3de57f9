/*
 * Connects two kinds of trigger to their effects: a moment of a device's life runs a configured
 * command line, and a person's text for one device becomes an event for the target. A command is
 * looked up by the device's ids and its hub identity, then either handed to the shell and waited
 * for or, when it carries the elevation mark, split into words for a launcher. A custom device
 * event is matched under a table hold, its placeholders are filled from the stored device, and the
 * result is posted, so no command runs here for it.
 */
#include "engine/ClientHooks.h"

#include "engine/ClientHookLookup.h"
#include "engine/ConnectionStateTable.h"
#include "contract/Application.h"
#include "contract/ThreadEvents.h"
#include "payloads/AddressConnIdStringPayload.h"
#include "payloads/DeviceEvent.h"
#include "payloads/QualifiedAddressPayload.h"
#include "payloads/PortPowerControlPayload.h"
#include "platform/ElevatedLauncher.h"
#include "platform/ProgramRun.h"
#include "platform/RunasLauncher.h"

#include <wx/log.h>

namespace {
constexpr const char* kElevateMark = "$ELEVATE$";
// Has to stay in upper case, because it is compared with text that was upper-cased first.
constexpr const char* kHookPrefix = "ONCLIENT";
constexpr const char* kHookGroup = "/Events/";
// A command whose start failed: no status of its own.
constexpr int kNotStarted = -1;

// The hook's command line through the system's command processor, waited
// for; its exit status, or kNotStarted.
int runCommandProcessor(const wxString& command)
{
    const wxScopedCharBuffer line = command.utf8_str();
    // The whole line is a single argument of sh -c, so quotes, pipes and variables in it are the
    // shell's to interpret.
    platform::ProgramRun run = platform::runProgram({"/bin/sh", "-c", std::string(line.data(), line.length())});
    return run.started() ? run.exitStatus : kNotStarted;
}

bool startsWithHookPrefix(const wxString& text)
{
    return text.Upper().StartsWith(kHookPrefix);
}

// ASCII letters, digits, ".", "-" and "_", and not "." or "..": a text that
// means itself in a key path and in a command line alike.
bool isPlainWord(const wxString& text)
{
    // The loop below would accept all three: an empty text has no character to fail on, and dots
    // are allowed.
    if (text.empty() || text == "." || text == "..")
        return false;
    for (wxUniChar c : text) {
        // Has to come before the cast, which keeps one byte only: U+0141 would turn into 0x41 and
        // pass as "A".
        if (!c.IsAscii())
            return false;
        const char a = static_cast<char>(c.GetValue());
        const bool letterOrDigit = (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9');
        if (!letterOrDigit && a != '.' && a != '-' && a != '_')
            return false;
    }
    return true;
}

// Leading zeros are kept, so 0x46d gives "046d", the form the ids have in the lookup keys.
wxString hex4(uint16_t value)
{
    return wxString::Format("%04x", unsigned(value));
}
} // namespace

ClientHooks::ClientHooks(Application& application, ConnectionStateTable& table, wxEvtHandler* target)
    : application(application), table(table), target(target)
{ }

ClientHooks::~ClientHooks() = default;

void ClientHooks::bindEvents()
{
    events = EventBindings(this, {onEvent<EVT_ID_CUSTOM_DEVICE_EVENT>(&ClientHooks::customDeviceEvent)});
}

void ClientHooks::unbindEvents()
{
    events.reset();
}

platform::ElevatedLauncher& ClientHooks::launcher()
{
    // Asked on each call, so a launcher set later still wins over one already created here.
    if (elevatedLauncher)
        return *elevatedLauncher;
    if (!ownLauncher)
        ownLauncher = std::make_unique<platform::RunasLauncher>();
    return *ownLauncher;
}

void ClientHooks::run(const char* hookBase, const DeviceEvent& device, const wxString& hubName)
{
    // A server whose identity cannot name keys gets no hook looked up.
    if (hubName.empty())
        return;
    ClientHook hook;
    if (findClientHook(application, hookBase, device.idVendor, device.idProduct, device.address, hubName, &hook))
        execute(hook.key, hook.command);
}

void ClientHooks::execute(const wxString& key, const wxString& commandLine)
{
    wxString command = commandLine;
    // Replace returns how many marks it removed, wherever they stood; one is enough to choose the
    // launcher.
    const bool elevated = command.Replace(kElevateMark, wxString()) > 0;
    // Stays 0 for an elevated command, so the log line then tells nothing about how it ended.
    int result = 0;
    if (elevated) {
        command.Trim(true).Trim(false);
        std::vector<std::string> words;
        // The launcher takes a program and separate arguments, so the words are split here.
        // Reading words[0] relies on a successful split giving at least one word.
        if (!platform::splitCommandLine(command.utf8_string(), &words)) {
            wxLogError("Hook %s has no program to start, or an unclosed quote: \"%s\"", key, command);
            return;
        }
        // Whether the person lets it run is not seen here.
        launcher().launch(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    } else {
        result = runCommandProcessor(command);
    }
    wxLogInfo("Executed %s \"%s\" returned %d", key, command, result);
}

void ClientHooks::customDeviceEvent(const AddressConnIdStringPayload& request)
{
    const wxString& text = request.string;
    // Held through the loop, because the record and its devices are used in place and another
    // thread could otherwise erase them.
    ConnectionStateTable::Hold held = table.hold();
    const ConnectionState* record = held.find(request.connectionId);
    if (!record)
        return;
    for (const DeviceEvent& device : record->devices) {
        if (device.address != request.address || device.connectionId != request.connectionId)
            continue;
        // Fixed words are compared whole and without regard to case; text that matches none of the
        // first three branches goes to the server as a command.
        if (text.IsSameAs("power_cycle_port", false)) {
            QualifiedAddressPayload cycle;
            cycle.address = request.address;
            cycle.connectionId = request.connectionId;
            postEvent<EVT_ID_PORT_POWER>(target, cycle);
        } else if (text.IsSameAs("port=on", false) || text.IsSameAs("port=off", false)) {
            PortPowerControlPayload power;
            power.address = request.address;
            power.connectionId = request.connectionId;
            power.powerOn = text.IsSameAs("port=on", false) ? 1 : 0;
            postEvent<EVT_ID_PORT_POWER_REQUEST>(target, power);
        } else if (startsWithHookPrefix(text)) {
            // The serial comes from the server and lands in a key path and
            // may land in a command line: only plain word characters may.
            if (text.Contains("$SERVER_SERIAL$") && !isPlainWord(device.serverSerial)) {
                wxLogError("Custom event for device %u on connection %u dropped: its server serial cannot be "
                           "put into a hook entry",
                           request.address, unsigned(request.connectionId));
                // Drops the entry as a whole instead of posting it with the placeholder still in
                // it.
                continue;
            }
            // With vendor 0x046d and product 0xc52b, "onClient.$VENDOR_ID$.$PRODUCT_ID$" is posted
            // as "onClient.046d.c52b".
            AddressConnIdStringPayload entry = request;
            entry.string.Replace("$VENDOR_ID$", hex4(device.idVendor));
            entry.string.Replace("$PRODUCT_ID$", hex4(device.idProduct));
            entry.string.Replace("$ADDRESS$", wxString::Format("%u", device.address));
            entry.string.Replace("$SERVER_SERIAL$", device.serverSerial);
            postEvent<EVT_ID_REMOVE_DEVICE_HOOK>(target, entry);
        } else {
            // Only the two ids are filled in here; an "$ADDRESS$" or "$SERVER_SERIAL$" stays as
            // typed.
            AddressConnIdStringPayload command = request;
            command.string.Replace("$VENDOR_ID$", hex4(device.idVendor));
            command.string.Replace("$PRODUCT_ID$", hex4(device.idProduct));
            postEvent<EVT_ID_DEVICE_COMMAND_REQUEST>(target, command);
        }
    }
}

wxString ClientHooks::entryKey(const wxString& name)
{
    // Only the test ignores case, the name keeps its spelling: "onClientAfterBind" becomes
    // "/Events/onClientAfterBind".
    return startsWithHookPrefix(name) ? kHookGroup + name : name;
}
