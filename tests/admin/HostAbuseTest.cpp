// Host functions a server's script calls to freeze the client or fill its
// memory: each costs the engine's budget what it costs the toolkit, so that
// every abuse ends with the engine's error, and a prompt the user cancels
// again and again ends the script.

#include "admin/controls/ScriptText.h"
#include "tests/support/Sanitized.h"
#include "tests/admin/AdminScriptFixture.h"
#include "tests/support/gui/LogLines.h"

#include <wx/modalhook.h>
#include <wx/textdlg.h>

#include <fstream>
#include <string>

using namespace admin_test;
using namespace testing_support;

namespace {

// Cancels every text prompt shown while it lives, as a person closing it.
class CancelPrompts : public wxModalDialogHook {
public:
    CancelPrompts() { Register(); }
    ~CancelPrompts() override { Unregister(); }
    CancelPrompts(const CancelPrompts&) = delete;
    CancelPrompts& operator=(const CancelPrompts&) = delete;
    int cancelled = 0;

protected:
    int Enter(wxDialog* dialog) override
    {
        if (!dynamic_cast<wxTextEntryDialog*>(dialog))
            return wxID_NONE;
        ++cancelled;
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override { }
};

class HostAbuse : public AdminScript { };

using testing_support::kSanitized;

constexpr long kPeakLimitKiB = 300L * 1024;

// A line of the process's status in KiB: its resident size (VmRSS) or its
// peak resident size since the last reset (VmHWM).
long statusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return 0;
}

// What a run adds to the process's peak resident size, the test program's
// own libraries and windows (some hundred megabytes) aside: the peak is
// brought down to the resident size of the moment when it starts.
class PeakGrowth {
public:
    PeakGrowth()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = statusKiB("VmRSS");
    }
    long kib() const { return statusKiB("VmHWM") - start_; }

private:
    long start_ = 0;
};

const char* const kEightMiB = "var s = \"x\"\nwhile (s.size() < 8388608) { s += s }\n";

} // namespace

TEST_F(HostAbuse, EachEndsOnTheBudget)
{
    struct Case {
        const char* name;
        std::string script;
        const char* expected;
    } cases[] = {
        {"10,000 Append",
         "var c = Choice(\"modeChoice\")\nfor (var i = 0; i < 10000; ++i) { Append(c, wxString(\"item\")) }",
         "Step limit exceeded"},
        {"200,000 Log", "for (var i = 0; i < 200000; ++i) { Log(\"a line\") }", "Step limit exceeded"},
        {"40 x 8 MiB wxString",
         std::string(kEightMiB) + "var v = []\nfor (var i = 0; i < 40; ++i) { v.push_back(wxString(s)) }",
         "Memory limit exceeded"},
        {"40 x 8 MiB StringTokenizer",
         std::string(kEightMiB) + "for (var i = 0; i < 40; ++i) { StringTokenizer(s, \",\") }",
         "Memory limit exceeded"},
    };
    for (const Case& c : cases) {
        LogLines logs;
        const PeakGrowth peak;
        const std::string error = errorOf(c.script);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
        if (!kSanitized) {
            EXPECT_LT(peak.kib(), kPeakLimitKiB) << c.name;
        }
    }
}

// A log record of a script is cut at its limit with a mark: ten records of
// 8 MiB are written in moments, and the log holds kilobytes of them.
TEST_F(HostAbuse, LongLogRecordsAreCut)
{
    LogLines logs;
    const PeakGrowth peak;
    EXPECT_EQ(errorOf(std::string(kEightMiB) + "for (var i = 0; i < 10; ++i) { Log(s) }"), "");
    if (!kSanitized) {
        EXPECT_LT(peak.kib(), kPeakLimitKiB);
    }
    const std::vector<std::string> lines = logs.texts();
    ASSERT_EQ(lines.size(), 10u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(line.size() - 6), "x[...]");
        EXPECT_LE(line.size(), script_text::kMaxLogBytes + 5);
    }
}

TEST_F(HostAbuse, APromptCancelledAgainAndAgainEndsTheScript)
{
    CancelPrompts cancel;
    const std::string error = errorOf("while (true) { GetTextInput(\"Name?\", \"x\") }");
    EXPECT_NE(error.find("The user closed the server's prompts 3 times in a row: the script is ended"),
              std::string::npos)
        << error;
    EXPECT_EQ(cancel.cancelled, 3);
    // A prompt answered in between starts the count again; so does a new run.
    EXPECT_EQ(errorOf("GetTextInput(\"Name?\", \"x\")\nGetTextInput(\"Name?\", \"x\")"), "");
    EXPECT_EQ(cancel.cancelled, 5);
}
