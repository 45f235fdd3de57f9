// The device registry and its device information sets: what the driver
// link's probe and open read, and the faults that make each named call fail.

#include "platform/DeviceErrors.h"
#include "platform/DeviceFaults.h"
#include "platform/DeviceInfoSet.h"
#include "platform/DeviceRegistry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace platform;

namespace {
// Writes records through the static DeviceRegistry calls and reads them back through DeviceInfoSet
// objects opened for a class GUID and a query. A set opened with RegisteredDevices answers for the
// device and its drivers, one opened with PresentInterfaces for the driver's channel. Each test
// has a temporary folder of its own as platform root, so it starts without records. Calls on a set
// return winerr codes, and NoMoreItems is the normal end of a walk. Faults added before a call
// replace its result with a chosen code.
const char* const kRegistryGuid = "{CD0BA15E-1596-4BC3-8327-E94EE9EA84F1}";

class DeviceRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ZR_PLATFORM_ROOT", dir.file("root").c_str(), 1); }

    // For opens that must succeed; the one expected to fail, under a ClassOpen fault, calls
    // DeviceInfoSet::open directly.
    std::unique_ptr<DeviceInfoSet> open(DeviceQuery query)
    {
        uint32_t error = 0;
        auto set = DeviceInfoSet::open(kRegistryGuid, query, &error);
        EXPECT_EQ(error, winerr::Success);
        return set;
    }

    ScopedDeviceFaults faults;
    testing_support::TempDir dir;
};

TEST_F(DeviceRegistryTest, UnregisteredClassHasNoDevice)
{
    auto set = open(DeviceQuery::RegisteredDevices);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->device(0), winerr::NoMoreItems);
    EXPECT_EQ(set->release(), winerr::Success);
}

TEST_F(DeviceRegistryTest, DriversAreWalkedInOrderUntilNoMoreItems)
{
    // No registerDevice comes first: adding a driver is enough to give the class its single device
    // at index 0.
    ASSERT_TRUE(DeviceRegistry::addDriver(kRegistryGuid, {100, 7, "a.inf"}));
    ASSERT_TRUE(DeviceRegistry::addDriver(kRegistryGuid, {200, 3, "b.inf"}));
    ASSERT_TRUE(DeviceRegistry::addDriver(kRegistryGuid, {100, 7, "a.inf"})) << "an entry already there is kept once";
    auto set = open(DeviceQuery::RegisteredDevices);
    ASSERT_EQ(set->device(0), winerr::Success);
    EXPECT_EQ(set->device(1), winerr::NoMoreItems);
    ASSERT_EQ(set->buildDriverList(0), winerr::Success);
    InstalledDriver driver;
    ASSERT_EQ(set->driver(0, 0, &driver), winerr::Success);
    EXPECT_EQ(driver.date, 100u);
    EXPECT_EQ(driver.version, 7u);
    ASSERT_EQ(set->driver(0, 1, &driver), winerr::Success);
    EXPECT_EQ(driver.date, 200u);
    // Three adds left two entries, dated 100 and 200; a second copy of a.inf would turn up at
    // index 2.
    EXPECT_EQ(set->driver(0, 2, &driver), winerr::NoMoreItems);
}

TEST_F(DeviceRegistryTest, RegisteredDeviceWithoutDriversEndsTheWalkAtOnce)
{
    ASSERT_TRUE(DeviceRegistry::registerDevice(kRegistryGuid));
    auto set = open(DeviceQuery::RegisteredDevices);
    ASSERT_EQ(set->device(0), winerr::Success);
    ASSERT_EQ(set->buildDriverList(0), winerr::Success);
    InstalledDriver driver;
    EXPECT_EQ(set->driver(0, 0, &driver), winerr::NoMoreItems);
}

TEST_F(DeviceRegistryTest, InterfaceIsPresentOnlyWhileItsDriverProcessLives)
{
    ChannelInterface record;
    record.devicePath = dir.file("vhci.sock");
    record.pid = ::getpid();
    ASSERT_TRUE(DeviceRegistry::setInterface(kRegistryGuid, record));
    auto set = open(DeviceQuery::PresentInterfaces);
    ASSERT_EQ(set->interfaceAt(0), winerr::Success);
    uint32_t required = 0;
    // InsufficientBuffer is the expected answer to a size query, not a failure. The size is one
    // more than the path's length, so a path of 20 characters asks for 21.
    EXPECT_EQ(set->interfaceDetailSize(0, &required), winerr::InsufficientBuffer);
    EXPECT_EQ(required, record.devicePath.size() + 1);
    std::string path;
    ASSERT_EQ(set->interfaceDetail(0, &path), winerr::Success);
    EXPECT_EQ(path, record.devicePath);

    // Only the process id changes and the path stays, so the interface can vanish from a new set
    // for no other reason than its dead process.
    record.pid = 999999999; // no such process
    ASSERT_TRUE(DeviceRegistry::setInterface(kRegistryGuid, record));
    EXPECT_EQ(open(DeviceQuery::PresentInterfaces)->interfaceAt(0), winerr::NoMoreItems);
    ASSERT_TRUE(DeviceRegistry::removeInterface(kRegistryGuid));
    EXPECT_FALSE(DeviceRegistry::readInterface(kRegistryGuid, &record));
}

TEST_F(DeviceRegistryTest, EachCallCanBeMadeToFail)
{
    ASSERT_TRUE(DeviceRegistry::addDriver(kRegistryGuid, {1, 1, "a.inf"}));
    ChannelInterface record{dir.file("vhci.sock"), ::getpid(), "", ""};
    ASSERT_TRUE(DeviceRegistry::setInterface(kRegistryGuid, record));
    struct Case {
        DeviceCall call;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        uint32_t (*run)(DeviceInfoSet&);
    };
    const Case cases[] = {
        {DeviceCall::DeviceEnum, [](DeviceInfoSet& s) { return s.device(0); }},
        {DeviceCall::DriverListBuild, [](DeviceInfoSet& s) { return s.buildDriverList(0); }},
        {DeviceCall::DriverEnum,
         [](DeviceInfoSet& s) {
             InstalledDriver d;
             // The list is built first so that the walk gets as far as the driver call, where the
             // fault waits.
             s.buildDriverList(0);
             return s.driver(0, 0, &d);
         }},
        {DeviceCall::InterfaceEnum, [](DeviceInfoSet& s) { return s.interfaceAt(0); }},
        {DeviceCall::InterfaceDetailSize,
         [](DeviceInfoSet& s) {
             uint32_t n = 0;
             return s.interfaceDetailSize(0, &n);
         }},
        {DeviceCall::InterfaceDetail,
         [](DeviceInfoSet& s) {
             std::string p;
             return s.interfaceDetail(0, &p);
         }},
        {DeviceCall::ClassRelease, [](DeviceInfoSet& s) { return s.release(); }},
    };
    for (const auto& c : cases) {
        // The fault is in place before both sets are opened, and open() expects success: a fault
        // on one call must leave opening alone.
        faults.add({c.call, 0, 4242});
        auto registered = open(DeviceQuery::RegisteredDevices);
        auto present = open(DeviceQuery::PresentInterfaces);
        // The three interface calls need the set of present interfaces; the others run on the set
        // of registered devices.
        bool interfaceCall = c.call == DeviceCall::InterfaceEnum || c.call == DeviceCall::InterfaceDetailSize ||
            c.call == DeviceCall::InterfaceDetail;
        EXPECT_EQ(c.run(interfaceCall ? *present : *registered), 4242u) << static_cast<int>(c.call);
        // Without this the fault would still be active in the next case.
        clearDeviceFaults();
    }
    // ClassOpen stays out of the table because its failure yields no set to run a call on.
    faults.add({DeviceCall::ClassOpen, 0, winerr::AccessDenied});
    uint32_t error = 0;
    EXPECT_FALSE(DeviceInfoSet::open(kRegistryGuid, DeviceQuery::RegisteredDevices, &error));
    EXPECT_EQ(error, winerr::AccessDenied);
}

TEST_F(DeviceRegistryTest, FaultLetsSkippedCallsThroughAndHitsCountedOnes)
{
    // With skip 1 and count 2, the first release passes, the second and third return 7, and the
    // fourth passes again.
    faults.add({DeviceCall::ClassRelease, 0, 7, 0, /*skip=*/1, /*count=*/2});
    auto set = open(DeviceQuery::RegisteredDevices);
    EXPECT_EQ(set->release(), winerr::Success);
    EXPECT_EQ(set->release(), 7u);
    EXPECT_EQ(set->release(), 7u);
    EXPECT_EQ(set->release(), winerr::Success);
}

} // namespace
