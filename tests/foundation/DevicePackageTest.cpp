// The driver package and the stand-ins of the installation's outside
// programs: extraction accepts only plain files, installing registers the
// INF's date and version, and the enumerator starts the stand-in driver.

#include "foundation/Resources.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPackage.h"
#include "platform/DriverPrograms.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadWaits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {
// Dates count steps of 100 nanoseconds from 1601-01-01, the system's file time, so this one is
// 13186800000 seconds after that day.
constexpr uint64_t kUsb3Date = 131868000000000000ull;  // 2018-11-16
// The four parts of a version take 16 bits each, the first one highest: (18 << 48) + (14 << 32) +
// (47 << 16) + 98.
constexpr uint64_t kUsb3Version = 5066609713414242ull; // 18.14.47.98
constexpr uint64_t kUsb2Date = 131512032000000000ull;  // 2017-09-30
constexpr uint64_t kUsb2Version = 5911146312565673ull; // 21.40.45.937

// One tar member header with a correct checksum.
std::vector<uint8_t> tarHeader(const std::string& name, size_t size, char type = '0')
{
    // The zero fill matters: fields that are not set below read as empty, and the texts stay
    // terminated.
    std::vector<uint8_t> header(512, 0);
    std::snprintf(reinterpret_cast<char*>(header.data()), 100, "%s", name.c_str());
    std::snprintf(reinterpret_cast<char*>(&header[100]), 8, "%07o", 0644);
    // Eleven octal digits and the terminator fill the 12 bytes of the field; a size of 8 is
    // written as 00000000010.
    std::snprintf(reinterpret_cast<char*>(&header[124]), 12, "%011zo", size);
    header[156] = static_cast<uint8_t>(type);
    std::memcpy(&header[257],
                "ustar\0"
                "00",
                8);
    // The checksum is taken with its own field counted as eight blanks, so they have to be in
    // place before the sum. The six digits and the terminator then overwrite seven of them and the
    // last blank stays.
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t byte : header)
        sum += byte;
    std::snprintf(reinterpret_cast<char*>(&header[148]), 8, "%06o", sum);
    return header;
}

std::vector<uint8_t> archive(const std::string& name, const std::string& content, char type = '0')
{
    std::vector<uint8_t> bytes = tarHeader(name, content.size(), type);
    std::vector<uint8_t> data(content.begin(), content.end());
    // Content is padded to whole blocks of 512 bytes: 5 bytes become 512, 2000 become 2048, and
    // empty content adds no block.
    data.resize((content.size() + 511) / 512 * 512, 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Two zero blocks mark the end of the archive.
    bytes.resize(bytes.size() + 1024, 0);
    return bytes;
}

bool exists(const std::string& path)
{
    // lstat looks at the name itself, so even a link that points nowhere counts as existing.
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

// Gives each test a platform root of its own inside a temporary folder, so registrations and
// installed files do not carry over. Both driver flavours are stopped in TearDown, which runs
// before the members are destroyed, so the folder still exists while the driver processes end.
class DevicePackageTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ZR_PLATFORM_ROOT", dir.file("root").c_str(), 1); }
    void TearDown() override
    {
        stopStandInDriver(true);
        stopStandInDriver(false);
    }

    std::string writePackage(bool usb3)
    {
        const EmbeddedBlob& blob = embeddedDriverBlobs[usb3 ? kDriverPackageUsb3 : kDriverPackageUsb2];
        std::string path = dir.file(usb3 ? "usb3.exe" : "usb2.exe");
        // The temporary stream closes at the end of this statement, so the file is complete when
        // its path is returned. It is not executable yet; tests that run it as a program change
        // its mode first.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(blob.data), blob.size);
        return path;
    }

    ScopedDeviceFaults faults;
    testing_support::TempDir dir;
};

TEST_F(DevicePackageTest, EmbeddedPackageHoldsTheInfTheCertificateAndTheDriver)
{
    const EmbeddedBlob& blob = embeddedDriverBlobs[kDriverPackageUsb3];
    std::vector<PackageMember> members;
    ASSERT_TRUE(readDriverPackage(blob.data, blob.size, &members));
    std::vector<std::string> names;
    for (const auto& member : members)
        names.push_back(member.name);
    // The comparison covers the order of the members as well as their names.
    EXPECT_EQ(names,
              (std::vector<std::string>{kPackageDigestFile, "qxusb3hc.cer", "qxusb3hc.inf", kUninstallerProgram,
                                        kStandInDriverProgram}));
    EXPECT_TRUE(packageDigestsMatch(members));
}

TEST_F(DevicePackageTest, AnAlteredPackageIsRefusedBeforeAnythingOfItRuns)
{
    const EmbeddedBlob& blob = embeddedDriverBlobs[kDriverPackageUsb3];
    std::string bytes(reinterpret_cast<const char*>(blob.data), blob.size);
    // Alter the INF inside the archive; the archive itself stays well formed.
    size_t at = bytes.find("DriverVer = 11/16/2018");
    ASSERT_NE(at, std::string::npos);
    // "DriverVer = " is 12 characters long, so this changes the first digit of the month and
    // 11/16/2018 becomes 21/16/2018. The length stays the same, and the archive's checksums cover
    // only its headers.
    bytes[at + 12] = '2';
    std::string package = dir.file("altered.exe");
    std::ofstream(package, std::ios::binary) << bytes;
    ::chmod(package.c_str(), 0700);
    std::vector<PackageMember> members;
    // Reading checks the form of the archive and still succeeds; only the comparison of digests
    // notices the changed content.
    ASSERT_TRUE(readDriverPackage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &members));
    EXPECT_FALSE(packageDigestsMatch(members));

    std::string folder = dir.file("out");
    ::mkdir(folder.c_str(), 0700);
    // The quiet installation and the mere extraction both have to end with 2, before a file is
    // written or a driver registered.
    EXPECT_EQ(runPackageProgram(package, {"/Q"}, false), 2);
    EXPECT_EQ(runPackageProgram(package, {"/T:" + folder, "/C", "/Q"}, false), 2);
    EXPECT_FALSE(exists(folder + "/qxusb3hc.inf")) << "nothing of it is written";
    std::vector<InstalledDriver> drivers;
    EXPECT_FALSE(DeviceRegistry::readDevice(driverFlavour(true).probeGuid, &drivers));

    // A file altered after extraction is refused by the installer.
    std::string sound = writePackage(true);
    ::chmod(sound.c_str(), 0700);
    ASSERT_EQ(runPackageProgram(sound, {"/T:" + folder, "/C", "/Q"}, false), 0);
    // The extraction was sound, so only a fresh check of the extracted files by the installer can
    // notice the added bytes. It ends with 1, and neither the registration nor the copied driver
    // may exist afterwards.
    std::ofstream(folder + "/" + kStandInDriverProgram, std::ios::app) << "tail";
    EXPECT_EQ(runDriverInstaller(folder), 1);
    EXPECT_FALSE(DeviceRegistry::readDevice(driverFlavour(true).probeGuid, &drivers));
    EXPECT_FALSE(exists(dir.file("root/drivers/qxusb3hc/zr-vhcd")));
}

TEST_F(DevicePackageTest, ThePackageRunsAsAProgramOfItsOwn)
{
    std::string package = writePackage(true);
    ::chmod(package.c_str(), 0700);
    // Elevated runs go straight to the program when already root.
    EXPECT_EQ(runPackageProgram(package, {"/Q"}, ::geteuid() == 0), 0);
    // The exit code alone would not show that the separate process did its work, so its registered
    // interface and the installed uninstaller are looked up from here.
    ChannelInterface present;
    EXPECT_TRUE(DeviceRegistry::presentInterface(driverFlavour(true).channelGuid, &present));
    EXPECT_TRUE(exists(dir.file("root/drivers/qxusb3hc/") + kUninstallerProgram));
    // -1 stands for a program that could not be started, apart from codes such as 2 that the
    // package itself returns.
    EXPECT_EQ(runPackageProgram(dir.file("missing.exe"), {"/Q"}, false), -1);
}

TEST_F(DevicePackageTest, HostileOrDamagedArchivesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The last entry is nothing but end blocks: an archive without members is refused as well.
    std::vector<Case> cases = {
        {"parent folder", archive("../evil", "x")},
        {"path", archive("sub/evil", "x")},
        {"symbolic link", archive("link", "", '2')},
        {"empty", std::vector<uint8_t>(1024, 0)},
    };
    std::vector<uint8_t> badSum = archive("plain", "x");
    // "plain" becomes "qlain", which raises the sum of the header by one while the stored checksum
    // stays.
    badSum[0] = 'q';
    cases.push_back({"checksum", badSum});
    std::vector<uint8_t> truncated = archive("plain", std::string(2000, 'a'));
    // The header announces 2000 bytes, but only 1000 follow it.
    truncated.resize(512 + 1000);
    cases.push_back({"size beyond the end", truncated});
    std::vector<uint8_t> misplaced = archive("plain", "x");
    const std::string trailer = "ZRSFX 0000000000000000 0000000099999999\n";
    // The archive in front is built like the sound one below; only the appended trailer makes it
    // unacceptable.
    misplaced.insert(misplaced.end(), trailer.begin(), trailer.end());
    cases.push_back({"trailer pointing past the end", misplaced});
    for (const auto& c : cases) {
        std::vector<PackageMember> members;
        EXPECT_FALSE(readDriverPackage(c.bytes.data(), c.bytes.size(), &members)) << c.what;
        // A refusal must leave no members behind, or a caller could go on with half an archive.
        EXPECT_TRUE(members.empty()) << c.what;
    }
    // The counterpart from the same helper is accepted, so the refusals above do not come from the
    // way it builds archives. The content returns without its 507 bytes of padding.
    std::vector<uint8_t> sound = archive("plain", "hello");
    std::vector<PackageMember> members;
    ASSERT_TRUE(readDriverPackage(sound.data(), sound.size(), &members));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(std::string(members[0].bytes.begin(), members[0].bytes.end()), "hello");
}

TEST_F(DevicePackageTest, InfDriverVerGivesDateAndVersionAsTheSystemReportsThem)
{
    uint64_t date = 0, version = 0;
    ASSERT_TRUE(readInfDriverVer(resourceBytes(getResource("qxusb3hc.inf")), &date, &version));
    EXPECT_EQ(date, kUsb3Date);
    EXPECT_EQ(version, kUsb3Version);
    ASSERT_TRUE(readInfDriverVer(resourceBytes(getResource("qxhcd.inf")), &date, &version));
    EXPECT_EQ(date, kUsb2Date);
    EXPECT_EQ(version, kUsb2Version);
    // A version section without a DriverVer line is a failure, not a date and version of zero.
    EXPECT_FALSE(readInfDriverVer("[Version]\nClass=USB\n", &date, &version));
}

TEST_F(DevicePackageTest, QuietInstallRegistersTheDriverAndStartsIt)
{
    ASSERT_EQ(runDriverPackage(writePackage(true), {"/Q"}), 0);
    std::vector<InstalledDriver> drivers;
    ASSERT_TRUE(DeviceRegistry::readDevice(driverFlavour(true).probeGuid, &drivers));
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].date, kUsb3Date);
    EXPECT_EQ(drivers[0].version, kUsb3Version);
    ChannelInterface present;
    ASSERT_TRUE(DeviceRegistry::presentInterface(driverFlavour(true).channelGuid, &present));
    // The question goes to the driver through its control path, so the answer proves a running
    // process and not just a record in the registry.
    device_test::VhciControl control(present.controlPath);
    EXPECT_NE(control.text("STATUS").find("name qxusb3hc"), std::string::npos);
    EXPECT_TRUE(stopStandInDriver(true));
    EXPECT_FALSE(DeviceRegistry::presentInterface(driverFlavour(true).channelGuid, &present));
}

// The signals sent to the process and not yet taken (its own and its
// group's), from its status file; 0 when there is none to read.
unsigned long long pendingSignals(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    unsigned long long pending = 0;
    // Both labels are seven characters long and a hexadecimal mask follows, in which signal n is
    // bit n - 1: a pending SIGTERM (15) shows as 0x4000.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending |= std::strtoull(line.c_str() + 7, nullptr, 16);
    return pending;
}

TEST_F(DevicePackageTest, StaleRecordNamingAnUnrelatedLiveProcessIsNotSignalled)
{
    // The driver died and its pid now belongs to someone else's program.
    pid_t unrelated = ::fork();
    ASSERT_GE(unrelated, 0);
    if (unrelated == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ends and reaps the child however the test is left, also when an ASSERT returns early.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{unrelated};
    ASSERT_TRUE(testing_support::waitUntil([&] { return DeviceRegistry::processAlive(unrelated); }));
    // The record looks current by its pid alone: that process is alive, but it is the sleep
    // program, and nothing has created the socket path.
    ChannelInterface stale;
    stale.devicePath = dir.file("qxusb3hc.sock");
    stale.pid = unrelated;
    ASSERT_TRUE(DeviceRegistry::setInterface(driverFlavour(true).channelGuid, stale));
    // Let the child become sleep, not the forked copy of this program.
    ASSERT_TRUE(testing_support::waitUntil([&] {
        // readlink writes no terminator; the zeroed buffer and the byte held back from its size
        // provide it.
        char exe[256] = {};
        return ::readlink(("/proc/" + std::to_string(unrelated) + "/exe").c_str(), exe, sizeof exe - 1) > 0 &&
            std::string(exe).find("sleep") != std::string::npos;
    }));

    // A stop that signals waits for the end before it returns: by then the
    // process has ended, or the signal is still pending.
    EXPECT_FALSE(stopStandInDriver(true)) << "no driver was stopped";
    EXPECT_EQ(pendingSignals(unrelated), 0u) << "the unrelated process was signalled";
    int status = 0;
    // With WNOHANG a result of 0 means that the child is still running; its pid would come back if
    // it had ended.
    EXPECT_EQ(::waitpid(unrelated, &status, WNOHANG), 0) << "the unrelated process was signalled";
    ChannelInterface present;
    EXPECT_FALSE(DeviceRegistry::readInterface(driverFlavour(true).channelGuid, &present)) << "stale record kept";
}

TEST_F(DevicePackageTest, Usb2PackageRegistersUnderItsOwnClasses)
{
    ASSERT_EQ(runDriverPackage(writePackage(false), {"/Q"}), 0);
    std::vector<InstalledDriver> drivers;
    ASSERT_TRUE(DeviceRegistry::readDevice(driverFlavour(false).probeGuid, &drivers));
    EXPECT_EQ(drivers.at(0).version, kUsb2Version);
    ChannelInterface present;
    EXPECT_TRUE(DeviceRegistry::presentInterface(driverFlavour(false).channelGuid, &present));
    // The two flavours have separate classes, so installing one must not make the other appear
    // present.
    EXPECT_FALSE(DeviceRegistry::presentInterface(driverFlavour(true).channelGuid, &present));
}

TEST_F(DevicePackageTest, StepByStepInstallationAndItsFailures)
{
    std::string package = writePackage(true);
    std::string folder = dir.file("work");
    ::mkdir(folder.c_str(), 0700);
    EXPECT_EQ(runBusEnumerator(folder, true), 1) << "nothing installed yet: the enumerator starts and fails";
    // With /T and /C the package is only unpacked into the folder. The certificate, the installer
    // and the enumerator are then run one by one, and the enumerator succeeds only after the
    // installer has registered the driver.
    ASSERT_EQ(runDriverPackage(package, {"/T:" + folder, "/C", "/Q"}), 0);
    EXPECT_TRUE(exists(folder + "/qxusb3hc.inf"));
    EXPECT_EQ(::access((folder + "/" + kStandInDriverProgram).c_str(), X_OK), 0);
    EXPECT_EQ(runCertutilAddStore("TrustedPublisher", folder + "/qxusb3hc.cer"), 0);
    ASSERT_EQ(runDriverInstaller(folder), 0);
    ASSERT_EQ(runBusEnumerator(folder, true), 0);
    ChannelInterface present;
    EXPECT_TRUE(DeviceRegistry::presentInterface(driverFlavour(true).channelGuid, &present));

    // A missing file, a file that is no package and a missing folder all give -1, whereas the 1
    // above came from an enumerator that did start and found nothing installed.
    EXPECT_EQ(runDriverPackage(dir.file("missing.exe"), {"/Q"}), -1);
    std::ofstream(dir.file("junk.exe")) << "not a package";
    EXPECT_EQ(runDriverPackage(dir.file("junk.exe"), {"/Q"}), -1);
    EXPECT_EQ(runDriverInstaller(dir.file("no-folder")), -1);
    for (uint32_t program : {ProgramDriverPackage, ProgramCertutil, ProgramDriverInstaller, ProgramEnumerator}) {
        // The installer and the enumerator have just succeeded on this same folder, so their -1
        // can only come from the start failure injected here.
        faults.add({DeviceCall::ProgramStart, program, 0});
        long result = program == ProgramDriverPackage ? runDriverPackage(package, {"/Q"})
            : program == ProgramCertutil              ? runCertutilAddStore("TrustedPublisher", package)
            : program == ProgramDriverInstaller       ? runDriverInstaller(folder)
                                                      : runBusEnumerator(folder, true);
        EXPECT_EQ(result, -1) << program;
    }
}

} // namespace
