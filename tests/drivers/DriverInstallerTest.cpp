// Installing, enumerating and extracting the drivers from the embedded
// package through the platform's stand-ins: the notices, the message boxes of
// each failure, the step-by-step installation (the service's, and the -d
// action) with its exit status, the -x action, and the work folders' end.

#include "contract/EventBindings.h"
#include "contract/ThreadEvents.h"
#include "foundation/Resources.h"
#include "payloads/MessageBoxEvent.h"
#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceRegistry.h"
#include "platform/DriverPrograms.h"
#include "platform/PlatformRoot.h"
#include "platform/TempFolder.h"
#include "drivers/DriverInstaller.h"
#include "tests/drivers/DriverTestApplication.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using platform::DeviceCall;

namespace {

class DriverInstallerTest : public ::testing::Test {
protected:
    DriverInstallerTest()
    {
        // An empty string stands for "was not set", which is why the destructor unsets the
        // variable instead of restoring an empty value. The members are already built here, so the
        // engine made its own folder before TMPDIR changed.
        previousTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
        engine.useUsb3Driver = true;
        // In the service shape every output is a log record, so all of them can be read.
        engine.isService = true;
        // Bound last, once everything the handler touches exists.
        messageBoxes = EventBindings(this, {onEvent<EVT_ID_MESSAGE_BOX>(&DriverInstallerTest::onMessageBox)});
    }
    ~DriverInstallerTest() override
    {
        // The handler is unbound before anything else is undone, so that no late box reaches a
        // fixture that is going away.
        messageBoxes.reset();
        platform::stopStandInDriver(true);
        if (previousTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", previousTmp.c_str(), 1);
    }

    void onMessageBox(const MessageBoxEvent& box)
    {
        boxes.push_back(box.text.utf8_string());
        EXPECT_EQ(box.style, MessageBoxEvent::StyleError);
    }

    // Boxes arrive as events, so the check pumps the event loop until one matches or the wait
    // limit passes. It searches every box recorded since the test began, not just the newest.
    bool boxShown(const std::string& fragment)
    {
        return testing_support::pumpUntil(
            [&] {
                for (const auto& box : boxes)
                    if (box.find(fragment) != std::string::npos)
                        return true;
                return false;
            },
            testing_support::kWaitLimit);
    }

    // GetFirst with its default flags reports files, folders and hidden entries but not "." and
    // "..", so a single leftover of any kind makes this false.
    bool temporaryIsEmpty()
    {
        wxDir dir(temporary.path());
        wxString name;
        return !dir.GetFirst(&name);
    }

    // Asks for the channel interface of the USB 3 flavour, the one the constructor selects. The
    // record is only there to receive the answer.
    bool driverPresent()
    {
        platform::ChannelInterface record;
        return platform::DeviceRegistry::presentInterface(platform::driverFlavour(true).channelGuid, &record);
    }

    // The response output's lines, in order (the service shape logs them).
    std::vector<std::string> lines()
    {
        std::vector<std::string> texts;
        for (const auto& record : logs.records())
            texts.push_back(record.text);
        return texts;
    }

    // Whether each fragment appears in a later line than the one before.
    bool inOrder(const std::vector<std::string>& fragments)
    {
        // A local copy, because lines() builds a new vector on each call and the iterators below
        // must all point into the same one.
        std::vector<std::string> texts = lines();
        auto at = texts.begin();
        for (const auto& fragment : fragments) {
            at = std::find_if(at, texts.end(),
                              [&](const std::string& text) { return text.find(fragment) != std::string::npos; });
            if (at == texts.end())
                return false;
            // Stepping past the match keeps one line from serving two fragments. With the lines "a
            // b" and "c", the fragments "a" then "b" fail, because the search for "b" starts at
            // "c".
            ++at;
        }
        return true;
    }

    // Gives the names sorted, as readdir promises no order, and without dot names. A folder that
    // cannot be opened gives an empty list, just like an empty one.
    static std::vector<std::string> folderNames(const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first, so it is destroyed last: the folder TMPDIR pointed to outlives the engine,
    // the log capture and the event binding.
    testing_support::TempDir temporary;
    std::string previousTmp;
    testing_support::DriverTestApplication engine;
    testing_support::LogCapture logs;
    platform::ScopedDeviceFaults faults;
    std::vector<std::string> boxes;
    EventBindings messageBoxes;
};

TEST_F(DriverInstallerTest, WindowedInstallRunsThePackageAndRemovesItsFolder)
{
    // The argument selects the windowed installation. It is separate from engine.isService, which
    // the fixture keeps true so that the texts land in the log.
    const bool asService = false;
    EXPECT_TRUE(installOrUpgradeDrivers(asService, engine, false));
    EXPECT_TRUE(logs.contains("The Tamsel USB Share Client drivers will be installed.\n\nPlease check the taskbar"));
    EXPECT_TRUE(driverPresent());
    EXPECT_TRUE(temporaryIsEmpty());

    // Runs while the driver from the first installation is still up, so this covers an upgrade
    // over a running driver.
    EXPECT_TRUE(installOrUpgradeDrivers(asService, engine, true));
    EXPECT_TRUE(logs.contains("The Tamsel USB Share Client drivers will be upgraded.\n\nPlease check the taskbar "
                              "during this process, the upgrade may need your authorization."));
    EXPECT_TRUE(driverPresent()) << "a running driver is restarted by the upgrade";
}

TEST_F(DriverInstallerTest, WindowedInstallFailuresAreShownAndReported)
{
    const bool asService = false;
    faults.add({DeviceCall::TempFolderCreate, 0, platform::winerr::AccessDenied});
    EXPECT_FALSE(installOrUpgradeDrivers(asService, engine, false));
    EXPECT_TRUE(boxShown("Error making temporary directory for Drivers installation"));

    // With a work folder available, the failure now comes one step later, when the package is
    // started. The folder already exists by then and must be removed again.
    faults.add({DeviceCall::ProgramStart, platform::ProgramDriverPackage, 0});
    EXPECT_FALSE(installOrUpgradeDrivers(asService, engine, false));
    EXPECT_FALSE(driverPresent());
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(DriverInstallerTest, StepByStepInstallReportsEveryStepAndLeavesNoFolder)
{
    const bool asService = true;
    EXPECT_TRUE(installOrUpgradeDrivers(asService, engine, false));
    // The fragments follow the chain of work: create the folder, unpack the package, trust the
    // certificate, install the driver, then start the enumerator. Each must appear in a later line
    // than the one before, so a step that runs out of turn fails the test even if every line is
    // logged.
    EXPECT_TRUE(inOrder({
        "Tamsel USB Share Client -> Driver Installation",
        "Tamsel USB Share Client driver install -> Creating temporary directory " + temporary.path() + "/qxdrivers",
        "Tamsel USB Share Client driver install -> Extracting drivers",
        "qxdrivers.exe\" /T:\"",
        "Tamsel USB Share Client driver install -> certutil -addstore -f \"TrustedPublisher\" \"",
        "dpinsts.exe\" /q /c",
        "qxenum.exe\" -3",
        "Tamsel USB Share Client driver install -> Success",
    }));
    EXPECT_FALSE(logs.contains("Error"));
    EXPECT_TRUE(driverPresent());
    EXPECT_TRUE(temporaryIsEmpty()) << "the work folder is removed";

    // The publisher certificate sits in the private trust store, never the system's.
    std::string store = platform::platformPath("trust/TrustedPublisher");
    std::vector<std::string> trusted = folderNames(store);
    // Asserted, not just expected, because trusted[0] is read next.
    ASSERT_EQ(trusted.size(), 1u);
    std::ifstream in(store + "/" + trusted[0], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const EmbeddedBlob& certificate = embeddedDriverBlobs[kDriverCertificateUsb3];
    // The blob's length is passed explicitly, so zero bytes inside the certificate are compared
    // too instead of ending the string.
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(certificate.data), certificate.size));

    // The driver registry shows the installed flavour with the INF's version.
    std::vector<platform::InstalledDriver> drivers;
    // The driver list is found under probeGuid, whereas driverPresent() asks for channelGuid, so
    // the installed record and the running channel are checked separately.
    ASSERT_TRUE(platform::DeviceRegistry::readDevice(platform::driverFlavour(true).probeGuid, &drivers));
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].inf, "qxusb3hc.inf");
}

TEST_F(DriverInstallerTest, AFailingStepFailsTheInstallationAndSaysWhichAndWhy)
{
    // Each row breaks one step and names the text the log must then hold. Four rows keep a program
    // from starting; "installer exits 1" lets it start and fail by itself, so both kinds of
    // failure are told apart by their wording.
    const struct {
        const char* what;
        uint32_t unstartable; // the program that fails to start, 0 none
        bool blockDriverFolder;
        const char* line;
    } cases[] = {
        {"package not started", platform::ProgramDriverPackage, false, "-> Error: \""},
        {"certutil not started", platform::ProgramCertutil, false,
         "driver install -> Error: certutil -addstore -f \"TrustedPublisher\""},
        {"installer not started", platform::ProgramDriverInstaller, false, "dpinsts.exe\" /q /c could not be started"},
        {"installer exits 1", 0, true, "dpinsts.exe\" /q /c exited with status 1"},
        {"enumerator not started", platform::ProgramEnumerator, false, "qxenum.exe\" -3 could not be started"},
    };
    for (const auto& c : cases) {
        // Faults and log records from the previous row would otherwise stop this one at the wrong
        // step or satisfy its check.
        platform::clearDeviceFaults();
        logs.clear();
        if (c.unstartable)
            faults.add({DeviceCall::ProgramStart, c.unstartable, 0});
        // A file where the installed driver's folder belongs: the installer
        // starts, cannot copy the driver, and exits with 1.
        std::string blocker = platform::platformPath("drivers");
        // The previous row may have left a real drivers folder, for instance when only the
        // enumerator failed. It must go first, or the blocking file could not be created under the
        // same name.
        platform::removeFolderTree(blocker);
        if (c.blockDriverFolder)
            std::ofstream(blocker) << "in the way";
        // installDrivers returns an exit status, 0 for success and 1 here, while
        // installOrUpgradeDrivers turns the outcome into true or false.
        EXPECT_EQ(installDrivers(engine), 1) << c.what;
        EXPECT_TRUE(logs.contains(c.line)) << c.what;
        EXPECT_FALSE(logs.contains("-> Success")) << c.what;
        EXPECT_TRUE(temporaryIsEmpty()) << c.what;
        ::unlink(blocker.c_str());
        platform::stopStandInDriver(true);
    }
    // The service's installation gives what the installation did.
    faults.add({DeviceCall::ProgramStart, platform::ProgramDriverInstaller, 0});
    const bool asService = true;
    EXPECT_FALSE(installOrUpgradeDrivers(asService, engine, false));
    EXPECT_FALSE(driverPresent());
}

TEST_F(DriverInstallerTest, ExtractLeavesThePackagesFilesButNotThePackage)
{
    EXPECT_EQ(extractDrivers(engine), 0);
    std::vector<std::string> folders = folderNames(temporary.path());
    // Exactly one folder may appear, since its name is not known beforehand and is taken from this
    // listing.
    ASSERT_EQ(folders.size(), 1u);
    std::string folder = temporary.file(folders[0]);
    EXPECT_TRUE(logs.contains("Drivers were successfully extracted to " + folder));
    // folderNames sorts, so the expected names must stay in sorted order. The missing
    // qxdrivers.exe is the point: the package is deleted once it has unpacked itself.
    EXPECT_EQ(folderNames(folder),
              (std::vector<std::string>{"qxdrivers.sha256", "qxusb3hc.cer", "qxusb3hc.inf",
                                        platform::kUninstallerProgram, platform::kStandInDriverProgram}));
    EXPECT_TRUE(platform::isPrivateFolder(folder));
    EXPECT_FALSE(driverPresent()) << "extracting installs nothing";
}

TEST_F(DriverInstallerTest, ExtractWithAnUnstartablePackageLeavesItForTheUser)
{
    faults.add({DeviceCall::ProgramStart, platform::ProgramDriverPackage, 0});
    EXPECT_EQ(extractDrivers(engine), 1);
    std::vector<std::string> folders = folderNames(temporary.path());
    ASSERT_EQ(folders.size(), 1u);
    std::string folder = temporary.file(folders[0]);
    // The message gives the folder twice, once as the place and once inside the command, so that
    // the person can finish the unpacking by hand.
    EXPECT_TRUE(logs.contains("Drivers were partially extracted to " + folder +
                              "\nYou need to run qxdrivers.exe /T:\"" + folder + "\" /C /Q to complete the process."));
    // Nothing was unpacked, so the package is the only file, and it has to stay because the
    // command in the message needs it.
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"qxdrivers.exe"});

    faults.add({DeviceCall::TempFolderCreate, 0, platform::winerr::AccessDenied});
    EXPECT_EQ(extractDrivers(engine), 1);
    // No folder was made, so the message shows the name pattern with its six X characters still
    // unreplaced.
    EXPECT_TRUE(logs.contains("Failed to create " + temporary.path() + "/qxXXXXXX to extract drivers"));
}

TEST_F(DriverInstallerTest, EnumeratorStartsTheInstalledDriver)
{
    const bool asService = false;
    ASSERT_TRUE(installOrUpgradeDrivers(asService, engine, false));
    // Stops the driver but leaves it installed. Without this, driverPresent() below would be true
    // from the installation alone and prove nothing about the enumerator.
    ASSERT_TRUE(platform::stopStandInDriver(true));
    runEnumerator(engine);
    EXPECT_TRUE(driverPresent());
    EXPECT_TRUE(temporaryIsEmpty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DriverInstallerTest, EnumeratorFailuresAreShown)
{
    // The rows fail in the order the enumerator works: making the folder, unpacking the package,
    // starting the program. The last text stops after "0x", so it accepts whatever error code is
    // reported.
    const struct {
        platform::DeviceFault fault;
        const char* box;
    } cases[] = {
        {{DeviceCall::TempFolderCreate, 0, platform::winerr::AccessDenied},
         "Running enumerator (1) failed, error 0x00000005 (Access is denied.)"},
        {{DeviceCall::ProgramStart, platform::ProgramDriverPackage, 0},
         "Error extracting driver files for enumeration"},
        {{DeviceCall::ProgramStart, platform::ProgramEnumerator, 0}, "Running enumerator (1) failed, error 0x"},
    };
    for (const auto& c : cases) {
        faults.add(c.fault);
        runEnumerator(engine);
        EXPECT_TRUE(boxShown(c.box)) << c.box;
        EXPECT_TRUE(temporaryIsEmpty()) << c.box;
        // Cleared after each row; a leftover folder fault would stop the next row before it
        // reached its own step.
        platform::clearDeviceFaults();
    }
}

TEST_F(DriverInstallerTest, PackageIsWrittenWhole)
{
    EXPECT_EQ(writeDriverPackage(engine, temporary.path()), 0);
    std::ifstream in(temporary.file("qxdrivers.exe"), std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const EmbeddedBlob& blob = embeddedDriverBlobs[kDriverPackageUsb3];
    // Sizes are compared first and end the test on a mismatch, so a truncated package is reported
    // as two numbers and not as two binary dumps.
    ASSERT_EQ(written.size(), blob.size);
    EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(blob.data), blob.size));
    // The target folder must already exist: writing into "missing" has to give a nonzero result.
    EXPECT_NE(writeDriverPackage(engine, temporary.file("missing")), 0);
}

} // namespace
