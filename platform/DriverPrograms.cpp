/*
 * Does the work of the programs a driver set-up would start: driver package, certutil, driver
 * installer, bus enumerator and uninstaller. Installing checks a folder's digests, copies its
 * files below the platform root, adds the driver to DeviceRegistry and records an uninstall
 * command; enumerating starts the installed program and records its channel interface. A quiet
 * package run stores the certificates and then chains both steps through a private folder.
 * Enumeration needs an earlier installation, since it starts the copy under the platform root.
 * State lives in files and registry entries, so separate calls see one another's results.
 */
#include "platform/DriverPrograms.h"

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPackage.h"
#include "platform/ExclusiveFile.h"
#include "platform/ExecVectors.h"
#include "platform/PlatformRoot.h"
#include "platform/ProgramRun.h"
#include "platform/RegistryKey.h"
#include "platform/TempFolder.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <spawn.h>
#include <climits>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {
constexpr long kCannotStart = -1;
constexpr long kSucceeded = 0;
constexpr long kFailed = 1;

const DriverFlavour kUsb3{"qxusb3hc",
                          "qxusb3hc.inf",
                          "{CD0BA15E-1596-4BC3-8327-E94EE9EA84F1}",
                          "{CD0BA15E-1596-4BC3-8327-E94EE9EA84F1}",
                          "ROOT\\QXUSB3HC",
                          "Tamsel USB Share Client driver (qxusb3hc)"};
const DriverFlavour kUsb2{"qxhcd",
                          "qxhcd.inf",
                          "{B95A5388-4167-4423-B021-FB7D8C2C8FDE}",
                          "{4BFC3844-3F9C-4953-BB49-42E6EF852027}",
                          "ROOT\\QXHCD",
                          "Tamsel USB Share Client driver (qxhcd)"};
const DriverFlavour* const kFlavours[] = {&kUsb2, &kUsb3};

bool injectedStartFailure(uint32_t program)
{
    DeviceFault fault;
    return takeDeviceFault(DeviceCall::ProgramStart, program, &fault);
}

bool isFolder(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool readFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    out->resize(static_cast<size_t>(size));
    in.seekg(0);
    return size == 0 || static_cast<bool>(in.read(&(*out)[0], size));
}

// Replaces the file through a new name, so that a driver program that still
// runs from the old file keeps its image.
bool installFile(const std::string& from, const std::string& to, mode_t mode)
{
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    std::string temporary;
    int target = createExclusiveTemporary(to, mode, &temporary);
    bool copied = target >= 0;
    std::vector<char> buffer(1 << 20);
    while (copied) {
        ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        for (ssize_t done = 0; copied && done < got;) {
            ssize_t written = ::write(target, buffer.data() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            // write may take fewer bytes than offered, so the rest is offered again. A count of 0
            // is treated as a failure, or the loop might never end.
            copied = written > 0;
            done += written > 0 ? written : 0;
        }
    }
    ::close(source);
    if (target < 0)
        return false;
    // fchmod sets the mode exactly, because a umask can take bits away when a file is created.
    // commitTemporary is told whether both the copy and this step worked.
    return commitTemporary(target, temporary, to, copied && ::fchmod(target, mode) == 0);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // The year is made to start in March, so that the leap day comes last and the month lengths
    // follow one formula. For 1601-01-01 this gives year 1600, day of year 306 and era 4, and 4 *
    // 146097 + 306 - 719468 = -134774.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// Each field must begin with a number and there must be exactly count of them. Text after the
// digits is ignored, so a carriage return at the end of a line does no harm; "1..2" fails on its
// empty field.
bool parseNumbers(const std::string& text, char separator, size_t count, std::vector<unsigned long>* out)
{
    std::istringstream in(text);
    std::string field;
    out->clear();
    while (std::getline(in, field, separator)) {
        char* end = nullptr;
        unsigned long value = std::strtoul(field.c_str(), &end, 10);
        if (end == field.c_str())
            return false;
        out->push_back(value);
    }
    return out->size() == count;
}

std::string installedFile(const DriverFlavour& flavour, const std::string& name)
{
    return platformPath(std::string("drivers/") + flavour.name + "/" + name);
}

std::string driverProgramPath(const DriverFlavour& flavour)
{
    return installedFile(flavour, kStandInDriverProgram);
}

std::string uninstallKey(const DriverFlavour& flavour)
{
    return std::string(kUninstallKeyPath) + "\\Tamsel." + flavour.name;
}

// The entry the uninstallation finds: the uninstaller and the installed INF,
// each quoted, as the system's uninstall commands are written.
bool recordUninstaller(const DriverFlavour& flavour)
{
    // runUninstaller accepts the INF only under exactly this path. It also insists on /q, which is
    // not recorded, so a caller that runs the command has to add it.
    std::string command =
        "\"" + installedFile(flavour, kUninstallerProgram) + "\" /u \"" + installedFile(flavour, flavour.inf) + "\"";
    return RegistryKey::write(
        uninstallKey(flavour),
        {{"DisplayName", regtype::String, flavour.displayName}, {"UninstallString", regtype::String, command}});
}

std::string deviceFile(const DriverFlavour& flavour, const char* suffix)
{
    return platformPath(std::string("devices/") + flavour.name + suffix);
}

// Starts the installed driver as a detached process and waits until it
// serves its device path (the program itself bounds that wait).
bool startDriver(const DriverFlavour& flavour)
{
    std::string program = driverProgramPath(flavour);
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    ChannelInterface record;
    record.devicePath = deviceFile(flavour, ".sock");
    record.controlPath = deviceFile(flavour, ".ctl");
    record.statusPath = deviceFile(flavour, ".status");
    std::string pidFile = deviceFile(flavour, ".pid");
    std::string logFile = deviceFile(flavour, ".log");
    // A pid file left by an earlier start must go first, or its old pid could be taken for the new
    // driver's.
    std::remove(pidFile.c_str());
    std::vector<std::string> args = {program,    "--daemon",        "--name",     flavour.name,
                                     "--device", record.devicePath, "--control",  record.controlPath,
                                     "--status", record.statusPath, "--pid-file", pidFile};
    std::vector<char*> argv = execVector(args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    // The process spawned here is not the lasting driver: with --daemon it ends, and its exit
    // status tells whether the driver came up. Waiting also reaps it.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    std::string pidText;
    if (!readFile(pidFile, &pidText))
        return false;
    // The pid from posix_spawn belongs to the process that has just ended, so the driver's own is
    // taken from the file. The interface is recorded last, and only for a living driver.
    record.pid = std::strtol(pidText.c_str(), nullptr, 10);
    return DeviceRegistry::processAlive(record.pid) && DeviceRegistry::setInterface(flavour.channelGuid, record);
}

// Succeeds without touching installed when the folder has no INF for the flavour, so the caller
// can tell nothing to do from a failure. Otherwise it copies the files, registers the driver and
// its uninstaller, and restarts a driver that was running before; one that was not running is left
// for enumerate to start.
bool installFlavour(const std::string& folder, const DriverFlavour& flavour, bool* installed)
{
    std::string infText;
    if (!readFile(folder + "/" + flavour.inf, &infText))
        return true; // the package holds no driver of this flavour
    InstalledDriver driver;
    driver.inf = flavour.inf;
    // The INF is parsed before anything is stopped or copied, so one without a usable DriverVer
    // leaves the installed driver as it was.
    if (!readInfDriverVer(infText, &driver.date, &driver.version))
        return false;
    std::string program = folder + "/" + kStandInDriverProgram;
    ChannelInterface running;
    bool wasRunning = DeviceRegistry::presentInterface(flavour.channelGuid, &running);
    // Flavours are compared by address, so the argument has to be one of the constants above, not
    // a copy.
    if (wasRunning)
        stopStandInDriver(&flavour == &kUsb3);
    if (!installFile(program, driverProgramPath(flavour), 0755) ||
        !installFile(folder + "/" + kUninstallerProgram, installedFile(flavour, kUninstallerProgram), 0755) ||
        !installFile(folder + "/" + flavour.inf, installedFile(flavour, flavour.inf), 0644))
        return false;
    if (!DeviceRegistry::addDriver(flavour.probeGuid, driver) || !recordUninstaller(flavour))
        return false;
    *installed = true;
    return !wasRunning || startDriver(flavour);
}

long installFromFolder(const std::string& folder)
{
    if (checkExtractedDigests(folder) != winerr::Success)
        return kFailed; // nothing of an altered package is installed
    bool installed = false;
    // A failure in the first flavour keeps the second from being tried. A folder with neither INF
    // gets through both calls but leaves installed false, which is a failure.
    bool sound = installFlavour(folder, kUsb3, &installed) && installFlavour(folder, kUsb2, &installed);
    return sound && installed ? kSucceeded : kFailed;
}

long enumerate(bool usb3)
{
    const DriverFlavour& flavour = driverFlavour(usb3);
    ChannelInterface present;
    if (DeviceRegistry::presentInterface(flavour.channelGuid, &present))
        return kSucceeded;
    return startDriver(flavour) ? kSucceeded : kFailed;
}

long trustCertificates(const std::string& folder)
{
    long result = kSucceeded;
    for (const DriverFlavour* flavour : {&kUsb3, &kUsb2}) {
        std::string certificate = folder + "/" + flavour->name + ".cer";
        if (::access(certificate.c_str(), R_OK) == 0 &&
            runCertutilAddStore("TrustedPublisher", certificate) != kSucceeded)
            result = kFailed;
    }
    return result;
}

long quietInstall(const std::vector<PackageMember>& members)
{
    std::string folder;
    if (makePrivateTempFolder("qxpkg", &folder) != winerr::Success)
        return kFailed;
    long result = kFailed;
    // The order matters: the files must be in the folder before certificates and INFs can be read
    // from it, and a certificate that cannot be stored stops the installation before any driver is
    // touched.
    if (writePackageMembers(members, folder) == winerr::Success && trustCertificates(folder) == kSucceeded &&
        installFromFolder(folder) == kSucceeded) {
        result = kSucceeded;
        for (bool usb3 : {true, false}) {
            std::string inf = folder + "/" + driverFlavour(usb3).inf;
            if (::access(inf.c_str(), R_OK) == 0 && enumerate(usb3) != kSucceeded)
                result = kFailed;
        }
    }
    removeFolderTree(folder);
    return result;
}

const DriverFlavour* flavourOfInf(const std::string& name)
{
    for (const DriverFlavour* flavour : kFlavours)
        if (name == flavour->inf)
            return flavour;
    return nullptr;
}

// Whether the process runs the flavour's installed stand-in driver. A
// program replaced while it ran shows as "<path> (deleted)".
bool runsStandInDriver(long pid, const DriverFlavour& flavour)
{
    std::string program = driverProgramPath(flavour);
    auto slash = program.rfind('/');
    if (program.empty() || slash == std::string::npos)
        return false;
    // The kernel shows an executable's path with links resolved, so the folder is resolved as
    // well. The file name is added afterwards, because the file itself may have been replaced.
    char folder[PATH_MAX];
    if (!::realpath(program.substr(0, slash).c_str(), folder))
        return false;
    std::string expected = std::string(folder) + program.substr(slash);
    char link[PATH_MAX];
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no NUL, so the string is built from the length. A process that cannot be
    // inspected is not taken for the driver.
    ssize_t length = ::readlink(exe.c_str(), link, sizeof link - 1);
    if (length <= 0)
        return false;
    std::string running(link, static_cast<size_t>(length));
    const std::string replaced = " (deleted)";
    // "/p/drivers/qxhcd/x (deleted)" loses its last 10 characters and can then equal the expected
    // path.
    if (running.size() > replaced.size() &&
        running.compare(running.size() - replaced.size(), replaced.size(), replaced) == 0)
        running.resize(running.size() - replaced.size());
    return running == expected;
}

// A handle on one process: signals sent through it never reach another
// process that got the same pid after this one ended. -1 where the kernel
// has none, and then the pid is used.
class ProcessHandle {
public:
    explicit ProcessHandle(long pid) : pid(pid), fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) { }
    ~ProcessHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool signal(int number) const
    {
        // Number 0 delivers nothing and only tells whether the process can still be signalled.
        if (fd >= 0)
            return ::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0) == 0;
        return ::kill(static_cast<pid_t>(pid), number) == 0;
    }

private:
    long pid;
    int fd;
};

// The driver detached itself when it started and is no child to wait for, so its end is found by
// polling. The last look comes after the deadline and still counts an end during the final sleep.
bool waitForEnd(long pid, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (DeviceRegistry::processAlive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !DeviceRegistry::processAlive(pid);
}

// SIGTERM, SIGKILL after 2 s; only to the stand-in driver. A record left by
// a driver that died may name a pid that an unrelated process has now: that
// process is left alone and the stop fails. The handle is taken before the
// check and the process is seen alive after it, so the process checked is
// the one signalled.
bool endStandInDriver(long pid, const DriverFlavour& flavour)
{
    ProcessHandle process(pid);
    if (!runsStandInDriver(pid, flavour) || !process.signal(0))
        return !DeviceRegistry::processAlive(pid);
    process.signal(SIGTERM);
    if (waitForEnd(pid, std::chrono::seconds(2)))
        return true;
    process.signal(SIGKILL);
    return waitForEnd(pid, std::chrono::seconds(1));
}

// Names a certificate file by its content. Changing a constant would give certificates already
// stored a second file under a new name.
uint64_t fnv1a(const std::string& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}
} // namespace

const DriverFlavour& driverFlavour(bool usb3)
{
    return usb3 ? kUsb3 : kUsb2;
}

const DriverFlavour* const* driverFlavours(size_t* count)
{
    *count = sizeof kFlavours / sizeof kFlavours[0];
    return kFlavours;
}

long runPackageProgram(const std::string& packageFile, const std::vector<std::string>& arguments, bool elevated)
{
    std::vector<std::string> argv = {packageFile};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramRun run = elevated ? runProgramElevated(argv, ProgramDriverPackage) : runProgram(argv, ProgramDriverPackage);
    return run.started() ? run.exitStatus : kCannotStart;
}

long runDriverPackage(const std::string& packageFile, const std::vector<std::string>& arguments)
{
    std::vector<PackageMember> members;
    // A package that cannot be read or whose digests disagree counts as a program that did not
    // start, and nothing has been written by then.
    if (injectedStartFailure(ProgramDriverPackage) || loadDriverPackage(packageFile, &members) != winerr::Success)
        return kCannotStart;
    std::string target;
    bool extractOnly = false;
    // Unknown arguments are ignored and a later /T: replaces an earlier one. "/T:/tmp/x" gives
    // "/tmp/x", which is used only together with /C.
    for (const auto& argument : arguments) {
        if (argument.rfind("/T:", 0) == 0)
            target = argument.substr(3);
        else if (argument == "/C")
            extractOnly = true;
    }
    if (extractOnly) {
        if (target.empty() || !isFolder(target))
            return kFailed;
        return writePackageMembers(members, target) == winerr::Success ? kSucceeded : kFailed;
    }
    return quietInstall(members);
}

long runCertutilAddStore(const std::string& store, const std::string& certificateFile)
{
    if (injectedStartFailure(ProgramCertutil))
        return kCannotStart;
    std::string bytes;
    if (store.empty() || store.find('/') != std::string::npos || !readFile(certificateFile, &bytes) || bytes.empty())
        return kFailed;
    char name[32];
    // Sixteen hexadecimal digits, ".cer" and the NUL take 21 of the 32 bytes. The same certificate
    // added again replaces its own file.
    std::snprintf(name, sizeof name, "%016llx.cer", static_cast<unsigned long long>(fnv1a(bytes)));
    return replaceFile(platformPath("trust/" + store + "/" + name), bytes) ? kSucceeded : kFailed;
}

long runDriverInstaller(const std::string& folder)
{
    if (injectedStartFailure(ProgramDriverInstaller) || !isFolder(folder))
        return kCannotStart;
    return installFromFolder(folder);
}

long runBusEnumerator(const std::string& folder, bool usb3)
{
    // The folder only has to exist. The driver started is the installed one, so runDriverInstaller
    // or a quiet package run has to come first.
    if (injectedStartFailure(ProgramEnumerator) || !isFolder(folder))
        return kCannotStart;
    return enumerate(usb3);
}

bool stopStandInDriver(bool usb3)
{
    const DriverFlavour& flavour = driverFlavour(usb3);
    ChannelInterface record;
    bool stopped = true;
    // No record, or one whose process has ended, means there is nothing to stop, which counts as
    // success.
    if (DeviceRegistry::readInterface(flavour.channelGuid, &record) && DeviceRegistry::processAlive(record.pid))
        stopped = endStandInDriver(record.pid, flavour);
    // The record goes even when the process could not be ended, so later lookups find no
    // interface.
    DeviceRegistry::removeInterface(flavour.channelGuid);
    return stopped;
}

int runUninstaller(const std::vector<std::string>& arguments)
{
    constexpr int kNotTaken = 2;
    std::string inf;
    bool quiet = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "/u" && i + 1 < arguments.size())
            inf = arguments[++i];
        else if (arguments[i] == "/q")
            quiet = true;
        else
            return kNotTaken;
    }
    auto slash = inf.rfind('/');
    const DriverFlavour* flavour = slash == std::string::npos ? nullptr : flavourOfInf(inf.substr(slash + 1));
    // The file name chooses the flavour, then the whole path must match the installed INF exactly.
    // Only the folder of a known flavour can therefore reach the removal below.
    if (!quiet || !flavour || inf != installedFile(*flavour, flavour->inf))
        return kNotTaken;
    // The uninstall entry is removed after the folder and only if that worked, so a failed removal
    // can be tried again through it.
    bool removed = removeFolderTree(platformPath(std::string("drivers/") + flavour->name)) &&
        RegistryKey::remove(uninstallKey(*flavour));
    return removed ? static_cast<int>(kSucceeded) : static_cast<int>(kFailed);
}

bool readInfDriverVer(const std::string& infText, uint64_t* date, uint64_t* version)
{
    std::istringstream in(infText);
    std::string line;
    while (std::getline(in, line)) {
        // The first line that starts with DriverVer decides: when it is malformed, later ones are
        // not looked at.
        if (line.rfind("DriverVer", 0) != 0)
            continue;
        auto equals = line.find('=');
        auto comma = line.find(',', equals == std::string::npos ? 0 : equals);
        if (equals == std::string::npos || comma == std::string::npos)
            return false;
        std::vector<unsigned long> day;
        std::vector<unsigned long> parts;
        if (!parseNumbers(line.substr(equals + 1, comma - equals - 1), '/', 3, &day) ||
            !parseNumbers(line.substr(comma + 1), '.', 4, &parts))
            return false;
        // The years keep the result in range: the count begins in 1601, so days is never negative,
        // and up to 30827 the product below stays under 2^63.
        if (day[0] < 1 || day[0] > 12 || day[1] < 1 || day[1] > 31 || day[2] < 1601 || day[2] > 30827)
            return false;
        // For 01/02/1601 this is -134773 minus -134774, so days is 1 and the date becomes
        // 864000000000.
        int64_t days =
            daysFromCivil(static_cast<int64_t>(day[2]), static_cast<unsigned>(day[0]), static_cast<unsigned>(day[1])) -
            daysFromCivil(1601, 1, 1);
        *date = static_cast<uint64_t>(days) * 864000000000ull;
        *version = 0;
        for (unsigned long part : parts)
            *version = (*version << 16) | (part & 0xFFFF);
        return true;
    }
    return false;
}

} // namespace platform
