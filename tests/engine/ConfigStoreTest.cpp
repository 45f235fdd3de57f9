/*
 * Exercises the engine's settings store against real files: which writes reach the disk at once,
 * what a read gives for absent or malformed values, and which file is chosen at start-up. Most
 * tests write through the engine and then read the file on their own, so a value that is only in
 * memory cannot pass for a stored one. Where a test prepares the file itself, it has to load the
 * configuration again before reading. Tests that change the umask, HOME or the working directory
 * put them back, as these belong to the whole process.
 */
#include "engine/LocalApplication.h"
#include "tests/support/engine/TestEngine.h"
#include "contract/ThreadEvents.h"
#include "tests/support/ProgramProcess.h"

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::TestEngine;

namespace {
using testing_support::readFileText;

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text is in the file when the caller goes on.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}
} // namespace

TEST(ConfigStore, TextAndBoolWritesAreOnDiskAtOnceIntegerWritesOnlyWhenAsked)
{
    TestEngine engine;
    EXPECT_EQ(engine.read(cfg::Language), "ZH-CN");
    ASSERT_TRUE(engine.configWriteString(cfg::Language.path, "EN-US"));
    EXPECT_EQ(engine.read(cfg::Language), "EN-US");
    EXPECT_NE(readFileText(engine.configFilePath().utf8_string()).find("Language=EN-US"), std::string::npos);

    ASSERT_TRUE(engine.configWriteBool(cfg::ReverseLookup.path, true));
    EXPECT_NE(readFileText(engine.configFilePath().utf8_string()).find("ReverseLookup=1"), std::string::npos);

    // The last argument asks for a flush. Without it the value can be read back from the engine
    // but is not in the file yet.
    ASSERT_TRUE(engine.configWriteInt(cfg::MainFrameX.path, 123, false));
    EXPECT_EQ(engine.read(cfg::MainFrameX), 123);
    EXPECT_EQ(readFileText(engine.configFilePath().utf8_string()).find("MainFrameX"), std::string::npos);
    // A flush writes everything pending and not just its own key, which is why MainFrameX turns up
    // as well.
    ASSERT_TRUE(engine.configWriteInt(cfg::MainFrameY.path, 7, true));
    std::string onDisk = readFileText(engine.configFilePath().utf8_string());
    EXPECT_NE(onDisk.find("MainFrameX=123"), std::string::npos) << "a later flush writes it";
    EXPECT_NE(onDisk.find("MainFrameY=7"), std::string::npos);
}

TEST(ConfigStore, FileHoldingPasswordsIsOwnerOnlyWhenCreatedAndWhenRewritten)
{
    // With this mask a new file would normally be readable by everyone, so a mode of 0600 can only
    // come from the store. The destructor restores the old mask even when an ASSERT leaves the
    // test early.
    struct UmaskScope {
        mode_t previous = ::umask(022);
        ~UmaskScope() { ::umask(previous); }
    } usual;
    // A failed stat gives 07777, which cannot be mistaken for the expected 0600.
    auto mode = [](const wxString& path) {
        struct stat info { };
        return ::stat(path.utf8_str(), &info) == 0 ? (info.st_mode & 07777) : 07777u;
    };
    TestEngine engine;
    ASSERT_TRUE(engine.configWriteString(cfg::SSLClientCert.path, "client.pem"));
    EXPECT_EQ(mode(engine.configFilePath()), 0600u) << "created";

    // A file made readable by others, and a wide one found at start-up.
    ASSERT_EQ(::chmod(engine.configFilePath().utf8_str(), 0644), 0);
    ASSERT_TRUE(engine.configWriteString(cfg::Language.path, "EN-US"));
    EXPECT_EQ(mode(engine.configFilePath()), 0600u) << "rewritten";
    ASSERT_EQ(::chmod(engine.configFilePath().utf8_str(), 0666), 0);
    // Loading alone has to narrow the mode; no write happens between the chmod and the check.
    engine.initializeAndLoadConfig();
    EXPECT_EQ(mode(engine.configFilePath()), 0600u) << "loaded";
}

TEST(ConfigStore, ReadsGiveTheDefaultForAbsentOrMalformedValues)
{
    TestEngine engine;
    // One key per kind of value: a word, non-zero and zero numbers, a plain number, a number with
    // trailing text, and an empty value.
    writeFile(engine.configFilePath().utf8_string(), "[General]\nA=abc\nB=2\nC=0\nN=42\nX=12x\nE=\n");
    engine.initializeAndLoadConfig();

    struct BoolCase {
        const char* key;
        bool def;
        bool expected;
    };
    const BoolCase bools[] = {
        {"/General/A", true, true},  {"/General/A", false, false}, // "abc": the default
        {"/General/B", false, true},                               // any non-zero number is true
        {"/General/C", true, false}, {"/General/Missing", true, true}, {"/General/E", true, true},
    };
    for (const auto& c : bools)
        EXPECT_EQ(engine.configReadBool(c.key, c.def), c.expected) << c.key << " def " << c.def;

    long value = -1;
    EXPECT_TRUE(engine.configReadLong("/General/N", &value, 5));
    EXPECT_EQ(value, 42);
    // "12x" is rejected as a whole and not read as 12. The call returns false but still stores the
    // default, replacing the 42 from before.
    EXPECT_FALSE(engine.configReadLong("/General/X", &value, 5));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(engine.configReadInt("/General/Missing", 9), 9);
    EXPECT_EQ(engine.read(cfg::CompressionLimit), 384);
    EXPECT_EQ(engine.readInt(cfg::PingInterval), 3);

    wxString out = "kept";
    // The return value tells whether the key exists. Without a default an absent key leaves the
    // output untouched; with one the output is set, though the answer is still false.
    EXPECT_FALSE(engine.configReadString("/General/Missing", &out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(engine.configReadString("/General/Missing", &out, "dflt"));
    EXPECT_EQ(out, "dflt");
    EXPECT_TRUE(engine.configReadString("/General/N", &out, "dflt"));
    EXPECT_EQ(out, "42");
}

TEST(ConfigStore, ReadingNeverWritesTheDefaultBackAndEnvironmentIsExpanded)
{
    TestEngine engine;
    ::setenv("ZR_TEST_CFG_VALUE", "expanded", 1);
    // The variable is expanded when the value is read, so the file can keep the reference.
    writeFile(engine.configFilePath().utf8_string(), "[General]\nSSLCAFile=$ZR_TEST_CFG_VALUE/ca.pem\n");
    engine.initializeAndLoadConfig();
    EXPECT_EQ(engine.read(cfg::SSLCAFile), "expanded/ca.pem");
    // Reads a key that is not in the file; the write after it flushes the store, which would bring
    // a default to disk if the read had added it.
    engine.read(cfg::HotKeys);
    engine.configWriteString("/General/Other", "x");
    EXPECT_EQ(readFileText(engine.configFilePath().utf8_string()).find("HotKeys"), std::string::npos);
}

TEST(ConfigStore, RelativeConfigPathIsStoredAndLoggedAbsolute)
{
    TempDir dir;
    wxString previous = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(dir.path()));
    LogCapture logs;
    {
        LocalApplication engine(appObject());
        // The "sub" directory is not created here: the path is shortened as text, so
        // "sub/../rel.ini" becomes "rel.ini" in the working directory.
        engine.configPath = "sub/../rel.ini";
        engine.initializeAndLoadConfig();
        EXPECT_EQ(engine.configFilePath(), wxString(dir.file("rel.ini")));
        EXPECT_TRUE(logs.contains("Using config at " + dir.file("rel.ini")));
        engine.configWriteString("/General/Language", "DE-DE");
        engine.closeConfig();
    }
    // The working directory is shared by the whole process, so later tests need the old one back.
    wxSetWorkingDirectory(previous);
    EXPECT_NE(readFileText(dir.file("rel.ini")).find("Language=DE-DE"), std::string::npos);
}

TEST(ConfigStore, WithoutSwitchThePerUserFileIsNamedAndCreatedByTheFirstWrite)
{
    TempDir home;
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    {
        LogCapture logs;
        LocalApplication engine(appObject());
        engine.initializeAndLoadConfig();
        std::string path = engine.configFilePath().utf8_string();
        // Searching backwards from position 0 is a "starts with" test: the file has to lie under
        // the temporary home.
        EXPECT_EQ(path.rfind(home.path(), 0), 0u) << path;
        EXPECT_NE(path.find("zrui"), std::string::npos);
        EXPECT_TRUE(logs.contains("Using config at " + path));
        // Loading only settles on the path; the file appears with the first write.
        EXPECT_FALSE(wxFileName::FileExists(path));
        engine.configWriteString("/General/Language", "FR-FR");
        EXPECT_TRUE(wxFileName::FileExists(path));
        engine.closeConfig();
    }
    ::setenv("HOME", oldHome.c_str(), 1);
}

TEST(ConfigStore, FileBesideTheExecutableIsReadButNeverWritten)
{
    // The executable here is the test program itself, so the file goes into its directory. It has
    // to be removed at the end, or other tests that start without a configured path would pick it
    // up.
    wxFileName beside(wxStandardPaths::Get().GetExecutablePath());
    beside.SetFullName("zrui.ini");
    std::string basePath = beside.GetFullPath().utf8_string();
    writeFile(basePath, "[General]\nLanguage=JA-JP\n");
    TempDir home;
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    {
        LogCapture logs;
        LocalApplication engine(appObject());
        engine.initializeAndLoadConfig();
        EXPECT_TRUE(logs.contains("Found config in executable path, using " + basePath));
        EXPECT_EQ(engine.read(cfg::Language), "JA-JP");
        // The new value holds for this run only: the engine reads it back, while the file keeps
        // its text to the last byte.
        engine.configWriteString("/General/Language", "KO-KR");
        EXPECT_EQ(engine.read(cfg::Language), "KO-KR");
        engine.closeConfig();
    }
    ::setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(readFileText(basePath), "[General]\nLanguage=JA-JP\n");
    ::remove(basePath.c_str());
}

TEST(ConfigStore, MaintenanceOperations)
{
    TestEngine engine;
    engine.configWriteString("/AutoShare/All", "1");
    engine.configWriteString("/AutoShare/hub1", "0");
    engine.configWriteString("/Events/onClientAfterBind.hub", "cmd");
    EXPECT_TRUE(engine.configDeleteEntry("/Events/onClientAfterBind.hub"));
    // Passing no output makes this a pure check for existence.
    EXPECT_FALSE(engine.configReadString("/Events/onClientAfterBind.hub", nullptr));
    EXPECT_TRUE(engine.configDeleteGroupAndFlush(cfg::AutoShareGroup));
    EXPECT_EQ(readFileText(engine.configFilePath().utf8_string()).find("AutoShare"), std::string::npos);
    engine.configWriteString("/General/Language", "EN-US");
    // Empties the whole store, so the read below falls back to the default it is given.
    engine.configFlushAndDeleteAll();
    EXPECT_EQ(engine.configReadString(cfg::Language.path, "none"), "none");
}

TEST(ConfigStore, KeyTableHasUniquePathsAndTheDefaultsReadersRelyOn)
{
    std::set<std::string> seen;
    // The second member of the insert result is false for a path already seen, so two keys sharing
    // an entry fail here by name.
    for (const auto& key : cfg::allKeys())
        EXPECT_TRUE(seen.insert(key.path).second) << key.path;
    // The default of this port is text, while the lookup ports below are numbers.
    EXPECT_EQ(cfg::SSLPort.def, std::string("17626"));
    EXPECT_EQ(cfg::ReverseLookupPort.def, 17627);
    EXPECT_EQ(cfg::SSLReverseLookupPort.def, 17624);
    EXPECT_EQ(cfg::PingTimeout.def, 10);
}
