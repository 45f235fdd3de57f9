// Installing and enumerating the drivers from the embedded package through
// the platform's stand-ins: the notices, the message boxes of each failure,
// the in-process installation of the service, and the work folders' end.

#include "app/events/ThreadEvents.h"
#include "core/driverlink/WindowsClientDriver.h"
#include "foundation/Resources.h"
#include "payloads/MessageBoxEvent.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPrograms.h"
#include "platform/PlatformRoot.h"
#include "service/DriverInstaller.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using platform::DeviceCall;

namespace {

class DriverInstallerTest : public ::testing::Test {
protected:
    DriverInstallerTest()
    {
        // Copied into a string because setenv may invalidate the pointer getenv gave. An unset and
        // an empty TMPDIR both become "", and the destructor then unsets the variable.
        previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
        // Has to agree with driverFlavour(true) in driverPresent() and with the kDriverPackageUsb3
        // blob that the last test compares.
        engine.useUsb3Driver = true;
        // In the service shape every output is a log record, so all of them can be read.
        engine.isService = true;
        appObject()->Bind(wxEVT_THREAD, &DriverInstallerTest::onMessageBox, this, EVT_ID_MESSAGE_BOX);
    }
    ~DriverInstallerTest() override
    {
        // Takes the same four arguments as the Bind; a binding left behind would call into a
        // destroyed fixture.
        appObject()->Unbind(wxEVT_THREAD, &DriverInstallerTest::onMessageBox, this, EVT_ID_MESSAGE_BOX);
        // A test that installs leaves the driver present, which must not leak into the next test's
        // driverPresent() checks.
        platform::stopStandInDriver(true);
        if (previousTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmp.c_str(), 1);
    }

    void onMessageBox(wxThreadEvent& event)
    {
        MessageBoxEvent box;
        // The style check applies to each box that arrives, so a box of another style fails
        // whichever test is running.
        if (readEventPayload(event, box)) {
            boxes.push_back(box.text.utf8_string());
            EXPECT_EQ(box.style, MessageBoxEvent::StyleError);
        }
    }

    // Boxes arrive as posted events, so the queue is pumped until one contains the fragment; false
    // means none came within two seconds.
    bool boxShown(const std::string& fragment)
    {
        return testing_support::pumpUntil(
            [&] {
                for (const auto& box : boxes)
                    if (box.find(fragment) != std::string::npos)
                        return true;
                return false;
            },
            std::chrono::seconds(2));
    }

    // GetFirst with its default flags also finds subfolders and hidden files, so a leftover of
    // either kind counts as not empty.
    bool temporaryIsEmpty()
    {
        wxDir dir(temporary.path());
        wxString name;
        return !dir.GetFirst(&name);
    }

    // Asks for a present interface of the USB 3 flavour's channel; the record is filled only
    // because the call takes one.
    bool driverPresent()
    {
        platform::ChannelInterface record;
        return platform::DeviceRegistry::presentInterface(platform::driverFlavour(true).channelGuid, &record);
    }

    testing_support::TempDir temporary;
    std::string previousTmp;
    testing_support::TestEngine engine;
    testing_support::LogCapture logs;
    platform::ScopedDeviceFaults faults;
    std::vector<std::string> boxes;
};

TEST_F(DriverInstallerTest, WindowedInstallRunsThePackageAndRemovesItsFolder)
{
    // The false here, not engine.isService, sets this run apart from the in-process ones below,
    // which use the same engine settings and pass true.
    WindowsClientDriver link(&engine, false);
    EXPECT_TRUE(installOrUpgradeDrivers(link, engine, false));
    EXPECT_TRUE(logs.contains("The Tamsel USB Share Client drivers will be installed.\n\nPlease check the taskbar"));
    EXPECT_TRUE(driverPresent());
    EXPECT_TRUE(temporaryIsEmpty());

    // The driver from the first call is still running here, so the upgrade meets a live one.
    EXPECT_TRUE(installOrUpgradeDrivers(link, engine, true));
    EXPECT_TRUE(logs.contains("The Tamsel USB Share Client drivers will be upgraded.\n\nPlease check the taskbar "
                              "during this process, the upgrade may need your authorization."));
    EXPECT_TRUE(driverPresent()) << "a running driver is restarted by the upgrade";
}

TEST_F(DriverInstallerTest, WindowedInstallFailuresAreShownAndReported)
{
    WindowsClientDriver link(&engine, false);
    faults.add({DeviceCall::TempFolderCreate, 0, platform::winerr::AccessDenied});
    EXPECT_FALSE(installOrUpgradeDrivers(link, engine, false));
    EXPECT_TRUE(boxShown("Error making temporary directory for Drivers installation"));

    // The folder has been made by the time the package fails to start, so it must be removed on
    // this path too.
    faults.add({DeviceCall::ProgramStart, platform::ProgramDriverPackage, 0});
    EXPECT_FALSE(installOrUpgradeDrivers(link, engine, false));
    EXPECT_FALSE(driverPresent());
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(DriverInstallerTest, ServiceInstallsInProcessStepByStep)
{
    WindowsClientDriver link(&engine, true);
    EXPECT_TRUE(installOrUpgradeDrivers(link, engine, false));
    const char* steps[] = {
        "Tamsel USB Share Client -> Driver Installation",
        "Tamsel USB Share Client driver install -> Creating temporary directory",
        "Tamsel USB Share Client driver install -> Extracting drivers",
        "qxdrivers.exe\" /T:\"",
        "certutil -addstore -f \"TrustedPublisher\" \"",
        "dpinsts.exe\" /q /c",
        "qxenum.exe\" -3",
        "Tamsel USB Share Client driver install -> Success",
    };
    // Checks that each line is present, not the order in which they were logged.
    for (const char* step : steps)
        EXPECT_TRUE(logs.contains(step)) << step;
    // That line belongs to a run that finds work/qxdrivers already there, which the next test
    // arranges.
    EXPECT_FALSE(logs.contains("Removing stale directory"));
    EXPECT_TRUE(driverPresent());
    // The in-process installation works under the platform root rather than TMPDIR, so
    // temporaryIsEmpty() would not notice this folder.
    EXPECT_FALSE(wxFileName::DirExists(wxString::FromUTF8(platform::platformPath("work/qxdrivers").c_str())));
}

TEST_F(DriverInstallerTest, ServiceInstallReportsTheFailingStepAndStillGivesTrue)
{
    WindowsClientDriver link(&engine, true);
    ::mkdir(platform::platformPath("work/qxdrivers").c_str(), 0700);
    faults.add({DeviceCall::ProgramStart, platform::ProgramDriverInstaller, 0});
    // The result is true even though the installer program could not start; the failure shows only
    // in the log and in the absent driver.
    EXPECT_TRUE(installOrUpgradeDrivers(link, engine, false));
    EXPECT_TRUE(logs.contains("driver install -> Removing stale directory"));
    EXPECT_TRUE(logs.contains("Tamsel USB Share Client driver install -> Error"));
    // The enumerator comes after the driver installer, so a failure there must keep it from being
    // started.
    EXPECT_FALSE(logs.contains("qxenum.exe"));
    EXPECT_FALSE(driverPresent());
}

TEST_F(DriverInstallerTest, EnumeratorStartsTheInstalledDriver)
{
    WindowsClientDriver link(&engine, false);
    ASSERT_TRUE(installOrUpgradeDrivers(link, engine, false));
    // Installation already leaves the driver running; stopping it first makes its later presence
    // the work of runEnumerator alone.
    ASSERT_TRUE(platform::stopStandInDriver(true));
    runEnumerator(engine);
    EXPECT_TRUE(driverPresent());
    EXPECT_TRUE(temporaryIsEmpty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DriverInstallerTest, EnumeratorFailuresAreShown)
{
    const struct {
        platform::DeviceFault fault;
        const char* box;
    } cases[] = {
        {{DeviceCall::TempFolderCreate, 0, platform::winerr::AccessDenied},
         "Running enumerator (1) failed, error 0x00000005 (Access is denied.)"},
        {{DeviceCall::ProgramStart, platform::ProgramDriverPackage, 0}, "Error extracting driver files for enumeration"},
        {{DeviceCall::ProgramStart, platform::ProgramEnumerator, 0}, "Running enumerator (1) failed, error 0x"},
    };
    for (const auto& c : cases) {
        faults.add(c.fault);
        runEnumerator(engine);
        EXPECT_TRUE(boxShown(c.box)) << c.box;
        EXPECT_TRUE(temporaryIsEmpty()) << c.box;
        // Faults are dropped between cases so that each run meets only its own.
        platform::clearDeviceFaults();
    }
}

TEST_F(DriverInstallerTest, PackageIsWrittenWhole)
{
    EXPECT_EQ(writeDriverPackage(engine, temporary.path()), 0);
    std::ifstream in(temporary.file("qxdrivers.exe"), std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const EmbeddedBlob& blob = embeddedDriverBlobs[kDriverPackageUsb3];
    ASSERT_EQ(written.size(), blob.size);
    // Built with an explicit size because binary data may hold zero bytes, where a plain C string
    // would end.
    EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(blob.data), blob.size));
    // This path names a folder that was never created, so the package cannot be written and the
    // result is not 0.
    EXPECT_NE(writeDriverPackage(engine, temporary.file("missing")), 0);
}

} // namespace
