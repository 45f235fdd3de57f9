// Removing the drivers (the -y action) against the platform's stand-ins:
// only this client's uninstall entries run, quietly and from its own
// installation; an uninstaller that needs elevation ends the runs but not the
// device removal; the virtual host controller goes one device a call.

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPrograms.h"
#include "platform/PlatformRoot.h"
#include "platform/RegistryKey.h"
#include "drivers/DriverInstaller.h"
#include "drivers/DriverRemoval.h"
#include "tests/drivers/DriverTestApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using platform::DeviceCall;

namespace {

const std::string kUninstallRoot = platform::kUninstallKeyPath;

// The tests share state through the engine's folder: the platform root and the recorders' log both
// lie in it, so every test starts with neither entries nor runs. TMPDIR is redirected for the
// installations that the tests make.
class DriverRemovalTest : public ::testing::Test {
protected:
    DriverRemovalTest()
    {
        previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
        engine.isService = true; // every output becomes a log record
    }
    ~DriverRemovalTest() override
    {
        // Both flavours are stopped, because a test may install either or both.
        platform::stopStandInDriver(true);
        platform::stopStandInDriver(false);
        if (previousTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmp.c_str(), 1);
    }

    // The flavour is stored in the engine and stays selected after the call.
    bool install(bool usb3)
    {
        engine.useUsb3Driver = usb3;
        return installDrivers(engine) == 0;
    }

    static bool present(bool usb3)
    {
        platform::ChannelInterface record;
        return platform::DeviceRegistry::readInterface(platform::driverFlavour(usb3).channelGuid, &record);
    }

    // Looks for the installed driver's record. A removal has to clear this as well as the channel
    // that present() looks for.
    static bool registered(bool usb3)
    {
        std::vector<platform::InstalledDriver> drivers;
        return platform::DeviceRegistry::readDevice(platform::driverFlavour(usb3).probeGuid, &drivers);
    }

    // A program under the platform root that notes its name and arguments.
    std::string recorder(const std::string& name)
    {
        std::string path = platform::platformPath("other/" + name);
        // The script appends, so its lines add up in the order of the runs. "$*" joins the
        // arguments with blanks: running "b" with "one" and "/q" gives the line "b one /q".
        std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> \"" << ranLog() << "\"\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::string ranLog() const { return engine.folder().file("ran.log"); }

    // A log that was never created reads as an empty string, so an empty result means that no
    // recorder ran.
    std::string ran() const
    {
        std::ifstream in(ranLog());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void entry(const std::string& key, const std::string& displayName, const std::string& command)
    {
        // ASSERT_TRUE leaves only this helper, which must therefore return void; the calling test
        // is marked as failed but carries on.
        ASSERT_TRUE(platform::RegistryKey::write(kUninstallRoot + "\\" + key,
                                                 {{"DisplayName", platform::regtype::String, displayName},
                                                  {"UninstallString", platform::regtype::String, command}}));
    }

    testing_support::TempDir temporary;
    std::string previousTmp;
    testing_support::DriverTestApplication engine;
    testing_support::LogCapture logs;
    platform::ScopedDeviceFaults faults;
};

TEST_F(DriverRemovalTest, RunsOnlyThisClientsUninstallersQuietlyThenRemovesTheDevice)
{
    ASSERT_TRUE(install(true));
    ASSERT_TRUE(present(true));
    // Names that hold a driver name in another letter case are not ours.
    entry("QxTools", "Qxusb3hc tools by another vendor", "\"" + recorder("other-uninstall") + "\" /S");
    entry("Upper", "Tamsel USB Share Client driver (QXHCD)", "\"" + recorder("other-case") + "\"");

    EXPECT_EQ(uninstallDrivers(engine), 0);
    // The installed driver's own uninstaller is not a recorder, so it leaves no line here. Its run
    // shows in its missing entry and driver file instead.
    EXPECT_EQ(ran(), "") << "no other product's uninstaller runs";
    uint32_t error = 0;
    EXPECT_FALSE(platform::RegistryKey::open(kUninstallRoot + "\\Tamsel.qxusb3hc", &error))
        << "this client's uninstaller ran (it takes only the quiet form) and removed its entry";
    EXPECT_NE(::access(platform::platformPath("drivers/qxusb3hc/zr-vhcd").c_str(), F_OK), 0);
    EXPECT_TRUE(platform::RegistryKey::open(kUninstallRoot + "\\QxTools", &error));
    EXPECT_FALSE(present(true));
    EXPECT_FALSE(registered(true));
    EXPECT_FALSE(logs.contains("reboot"));
}

TEST_F(DriverRemovalTest, EntriesHoldingADriverNameAreWalkedDepthFirst)
{
    // The entries are written as B, E, A but must be found as A, A\Nested, B, E: a key comes
    // before its subkeys, and those before the next sibling.
    entry("B", "Tamsel USB Share Client driver (qxusb3hc)", "\"" + recorder("b") + "\" one");
    entry("E", "USB 2 hub qxhub of the share client", "\"" + recorder("words") + "\"");
    entry("A", "Tamsel USB Share Client driver (qxhcd)", "\"" + recorder("a") + "\"");
    entry("A\\Nested", "Tamsel USB Share Client driver (qxhcd)", "\"" + recorder("nested") + "\"");
    // C has no UninstallString and D has a DisplayName of the wrong type, so neither may be
    // listed, although both names hold a driver name.
    ASSERT_TRUE(platform::RegistryKey::write(
        kUninstallRoot + "\\C",
        {{"DisplayName", platform::regtype::String, "Tamsel USB Share Client driver (qxhcd)"}}));
    ASSERT_TRUE(platform::RegistryKey::write(
        kUninstallRoot + "\\D",
        {{"DisplayName", platform::regtype::Dword, "Tamsel USB Share Client driver (qxhcd)"},
         {"UninstallString", platform::regtype::String, "/bin/false"}}));
    std::vector<wxString> found;
    findDriverUninstallers(engine, kUninstallRoot, &found);
    ASSERT_EQ(found.size(), 4u);
    // The slash and closing quote pin the whole program name, so "/a" cannot match inside a longer
    // path.
    EXPECT_NE(found[0].Find("/a\""), wxNOT_FOUND);
    EXPECT_NE(found[1].Find("/nested\""), wxNOT_FOUND);
    EXPECT_NE(found[2].Find("/b\" one"), wxNOT_FOUND);
    EXPECT_NE(found[3].Find("/words\""), wxNOT_FOUND);

    EXPECT_EQ(uninstallDrivers(engine), 0);
    // The quiet switch is added after the entry's own arguments, as "b one /q" shows. The status
    // is 0 even though this test installed no device.
    EXPECT_EQ(ran(), "a /q\nnested /q\nb one /q\nwords /q\n");

    findDriverUninstallers(engine, "SOFTWARE\\Nowhere", &found);
    EXPECT_TRUE(logs.contains("Error 0x00000002 opening key SOFTWARE\\Nowhere, The system cannot find the file "
                              "specified."));
}

TEST_F(DriverRemovalTest, UninstallerFailuresAreReportedAndTheOthersStillRun)
{
    ASSERT_TRUE(install(true));
    // An existing program outside the platform root. It is refused for where it lies, not because
    // it could not run.
    entry("A", "Tamsel USB Share Client driver (qxhcd)", "/bin/true");
    entry("B", "Tamsel USB Share Client driver (qxhcd)", "\"" + platform::platformPath("other/missing") + "\"");
    std::string notRunnable = recorder("not-runnable");
    ::chmod(notRunnable.c_str(), 0644);
    // The recorder exists but has lost its execute permission, so it gets as far as being started
    // and fails there. The key Z puts it last in the walk, which matters because the administrator
    // message it can cause ends the remaining runs.
    entry("Z", "Tamsel USB Share Client driver (qxhcd)", "\"" + notRunnable + "\"");
    std::string failing = platform::platformPath("other/failing");
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    ::chmod(failing.c_str(), 0755);
    entry("D", "Tamsel USB Share Client driver (qxhcd)", "\"" + failing + "\"");
    // The program is present and runnable; the command is refused because its opening quote is
    // never closed.
    entry("E", "Tamsel USB Share Client driver (qxhcd)", "\"" + recorder("unclosed") + " /q");

    // One failed uninstaller is enough for status 1, whatever the others and the device removal
    // achieve.
    EXPECT_EQ(uninstallDrivers(engine), 1);
    EXPECT_TRUE(logs.contains("Not running uninstaller /bin/true: its program is not part of this client"));
    EXPECT_TRUE(logs.contains("Not running uninstaller \"" + platform::platformPath("other/missing")));
    // Starting a file without execute permission is reported differently for root, who cannot be
    // told to become administrator, so the expected text depends on the user running the tests.
    EXPECT_TRUE(logs.contains(::geteuid() == 0
                                  ? "Creating uninstall process failed, error 0x00000005 (Access is denied.)"
                                  : "ERROR, You need to run the driver uninstallation with administrator privileges"));
    EXPECT_TRUE(logs.contains("failed, exit status 3"));
    EXPECT_TRUE(logs.contains("Not running uninstaller \"" + platform::platformPath("other/unclosed")));
    EXPECT_FALSE(present(true)) << "the device is removed all the same";
}

TEST_F(DriverRemovalTest, ElevationRequiredEndsTheRunsButTheDeviceStillGoes)
{
    ASSERT_TRUE(install(true));
    entry("A", "Tamsel USB Share Client driver (qxhcd)", "\"" + recorder("first") + "\"");
    entry("B", "Tamsel USB Share Client driver (qxhcd)", "\"" + recorder("second") + "\"");
    // The fault hits the first uninstaller to be started, so neither "first" nor "second" leaves a
    // line.
    faults.add({DeviceCall::ProgramStart, platform::ProgramUninstaller, platform::winerr::ElevationRequired});
    EXPECT_EQ(uninstallDrivers(engine), 1);
    EXPECT_TRUE(logs.contains("ERROR, You need to run the driver uninstallation with administrator privileges"));
    EXPECT_EQ(ran(), "") << "no uninstaller runs after the one that needs elevation";
    EXPECT_FALSE(present(true));
    EXPECT_FALSE(registered(true));
}

TEST_F(DriverRemovalTest, OneVirtualHostControllerGoesPerCall)
{
    ASSERT_TRUE(install(false));
    ASSERT_TRUE(install(true));
    // Both devices must be there at the start, otherwise the checks after the first call could not
    // show that only one of them went.
    ASSERT_TRUE(present(false) && present(true));
    // The engine still has the USB 3 flavour selected from the last install, yet the other device
    // goes first: the call does not follow that setting.
    EXPECT_TRUE(removeVirtualHCD(engine));
    EXPECT_FALSE(present(false));
    EXPECT_TRUE(present(true));
    EXPECT_TRUE(removeVirtualHCD(engine));
    EXPECT_FALSE(present(true));
    EXPECT_TRUE(removeVirtualHCD(engine)) << "nothing left to remove is no failure";

    // Everything was removed above, so the failure checks need a device again.
    ASSERT_TRUE(install(true));
    faults.add({DeviceCall::DeviceRemove, 0, platform::winerr::AccessDenied});
    EXPECT_FALSE(removeVirtualHCD(engine));
    EXPECT_TRUE(logs.contains("Failed to remove Virtual HCD (00000005)"));
    // This failure comes earlier than the one before, while the devices are being listed, and has
    // its own message. The code is logged as eight hex digits, 0000001f for 31.
    faults.add({DeviceCall::PresentDevicesOpen, 0, platform::winerr::GenFailure});
    EXPECT_FALSE(removeVirtualHCD(engine));
    EXPECT_TRUE(logs.contains("HCD Remover failed to enumerate (0000001f)"));
    // Neither failed call may have taken the device away.
    EXPECT_TRUE(present(true));
}

} // namespace
