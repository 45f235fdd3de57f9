// The platform root as someone else may have prepared it: no shared fallback
// when the environment names no root, a root or a folder in it that is a
// link, of another owner or writable by others is refused, and the device
// registry writes through no planted name. The tests run as root, so
// "another owner" is the nobody uid.

#include "platform/DeviceRegistry.h"
#include "platform/PlatformRoot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {
// Prepares a platform root in a temporary folder, points the environment at it and checks what
// platformRoot and the device registry make of it. ScopedVariable objects nest: a test overrides
// the root set by its test class, and the values come back in reverse order when the objects go.
// Refusals are seen twice, as a false result from the registry and as text from platformRootError,
// which is read after the refused call. The planted cases change owners, which needs the rights of
// root.
const char* const kRootGuid = "{CD0BA15E-1596-4BC3-8327-E94EE9EA84F1}";
constexpr uid_t kNobody = 65534;

using testing_support::readFileText;

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A folder that cannot be opened gives an empty list too, so a check for emptiness means something
// only if the folder exists.
std::vector<std::string> folderEntries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Sets or clears an environment variable and restores it at the end.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name(name)
    {
        // The old value is copied, since the setenv or unsetenv below may invalidate the pointer
        // from getenv.
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name;
    // Empty means the variable was not set, which the destructor restores by unsetting it; a
    // variable set to "" is kept as an empty string.
    std::optional<std::string> previous;
};

class PlatformRootTest : public ::testing::Test {
protected:
    std::string root() const { return dir.file("root"); }
    testing_support::TempDir dir;
    // Must stay below dir: members are initialised in order of declaration, and this one asks dir
    // for its path.
    ScopedVariable given{"ZR_PLATFORM_ROOT", dir.file("root").c_str()};
};
} // namespace

TEST_F(PlatformRootTest, WithoutAnyVariableThereIsNoRootAndNoSharedFallback)
{
    ScopedVariable none("ZR_PLATFORM_ROOT", nullptr);
    ScopedVariable noState("XDG_STATE_HOME", nullptr);
    ScopedVariable noHome("HOME", nullptr);
    EXPECT_EQ(platformRoot(), "");
    // The result is empty rather than "devices/x", which would have pointed into the working
    // directory.
    EXPECT_EQ(platformPath("devices/x"), "");
    EXPECT_NE(platformRootError().find("no platform root"), std::string::npos) << platformRootError();
    EXPECT_FALSE(DeviceRegistry::registerDevice(kRootGuid));
}

TEST_F(PlatformRootTest, HomeGivesAPrivateRootUnderItsStateFolder)
{
    ScopedVariable none("ZR_PLATFORM_ROOT", nullptr);
    ScopedVariable noState("XDG_STATE_HOME", nullptr);
    ScopedVariable home("HOME", dir.path().c_str());
    EXPECT_EQ(platformRoot(), dir.path() + "/.local/state/zrclient");
    struct stat info { };
    // Nothing in the test makes this folder, so platformRoot itself must have created it.
    ASSERT_EQ(::stat(platformRoot().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(PlatformRootTest, PlantedRootsAndFoldersAreRefusedWithTheirReason)
{
    const std::string elsewhere = dir.file("elsewhere");
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> plant;
        const char* folder; // the refused folder, under the root ("" the root)
        const char* reason;
    };
    auto ok = [](int result) { EXPECT_EQ(result, 0) << std::strerror(errno); };
    // The mode is set by chmod because mkdir's is cut by the umask: under 022, a folder asked for
    // with 0777 would come out as 0755 and no longer be writable by others.
    auto folderOf = [ok](const std::string& path, mode_t mode) {
        ok(::mkdir(path.c_str(), 0700));
        ok(::chmod(path.c_str(), mode));
    };
    const Case cases[] = {
        {"root writable by all", [&](const std::string& r) { folderOf(r, 0777); }, "",
         "group or others may write it (mode 0777)"},
        {"root writable by its group", [&](const std::string& r) { folderOf(r, 0770); }, "",
         "group or others may write it (mode 0770)"},
        {"root of another owner",
         [&](const std::string& r) {
             folderOf(r, 0700);
             ok(::chown(r.c_str(), kNobody, kNobody));
         },
         "", "belongs to uid 65534"},
        {"root is a file", [](const std::string& r) { writeText(r, ""); }, "", "it is not a folder"},
        {"folder is a link",
         [&](const std::string& r) {
             // The root itself is sound here, so that the refusal can only come from the link
             // below it.
             folderOf(r, 0700);
             folderOf(elsewhere, 0700);
             ok(::symlink(elsewhere.c_str(), (r + "/devices").c_str()));
         },
         "/devices", "it is not a folder"},
        {"folder writable by all",
         [&](const std::string& r) {
             folderOf(r, 0700);
             folderOf(r + "/devices", 0777);
         },
         "/devices", "group or others may write it (mode 0777)"},
        {"folder of another owner",
         [&](const std::string& r) {
             folderOf(r, 0700);
             folderOf(r + "/devices", 0700);
             // Both levels above are sound, which shows that the check goes on to the deepest
             // folder.
             folderOf(r + "/devices/registered", 0700);
             ok(::chown((r + "/devices/registered").c_str(), kNobody, kNobody));
         },
         "/devices/registered", "belongs to uid 65534"},
        {"file where a folder belongs",
         [&](const std::string& r) {
             folderOf(r, 0700);
             writeText(r + "/devices", "");
         },
         "/devices", "it is not a folder"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plants a root of its own, root1, root2 and so on, so nothing is left from the
        // case before.
        const std::string planted = dir.file("root" + std::to_string(++n));
        ScopedVariable here("ZR_PLATFORM_ROOT", planted.c_str());
        c.plant(planted);
        EXPECT_FALSE(DeviceRegistry::registerDevice(kRootGuid));
        std::vector<InstalledDriver> drivers;
        // Reading must be refused as well as writing, or records planted by someone else would be
        // believed.
        EXPECT_FALSE(DeviceRegistry::readDevice(kRootGuid, &drivers));
        const std::string error = platformRootError();
        // The space after the path makes the match exact: for a refused root1, a message about
        // root1/devices would not do.
        EXPECT_NE(error.find(planted + c.folder + " "), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The link case made this folder, so an empty list does mean that nothing was written there.
    EXPECT_TRUE(folderEntries(elsewhere).empty()) << "nothing is written through the planted link";
}

TEST_F(PlatformRootTest, SoundRootsAreAccepted)
{
    EXPECT_EQ(platformRoot(), root());
    struct stat info { };
    ASSERT_EQ(::stat(root().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Mode 0755 gives group and others no write bit, unlike the refused 0770 and 0777.
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    EXPECT_TRUE(DeviceRegistry::registerDevice(kRootGuid)) << "readable by others is no risk: " << platformRootError();
    // A link to a private folder of the user may stand for the root.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(root().c_str(), link.c_str()), 0);
    ScopedVariable linked("ZR_PLATFORM_ROOT", link.c_str());
    std::vector<InstalledDriver> drivers;
    // The device was registered under the real path, so finding it here shows that the link leads
    // to the same root. Below the root a link is refused.
    EXPECT_TRUE(DeviceRegistry::readDevice(kRootGuid, &drivers));
}

TEST_F(PlatformRootTest, RegistryWritesThroughNoPlantedTemporaryName)
{
    // Registering first creates the folder that the link is planted in.
    ASSERT_TRUE(DeviceRegistry::registerDevice(kRootGuid));
    const std::string folder = root() + "/devices/registered";
    const std::string file = folder + "/" + kRootGuid + ".drivers";
    const std::string victim = dir.file("victim");
    writeText(victim, "unrelated\n");
    // A writer that opened this name for its temporary file would follow the link and overwrite
    // victim.
    ASSERT_EQ(::symlink(victim.c_str(), (file + ".new").c_str()), 0);

    ASSERT_TRUE(DeviceRegistry::addDriver(kRootGuid, {100, 7, "a.inf"}));
    EXPECT_EQ(readFileText(victim), "unrelated\n");
    EXPECT_EQ(readFileText(file), "driver 100 7 a.inf\n");
    struct stat info { };
    // lstat looks at the name itself; stat would follow a link and report a regular file even if
    // the link had been moved into place.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);
    // Nothing but the file and the planted link: no temporary left behind.
    EXPECT_EQ(folderEntries(folder).size(), 2u);
}
