// The service GUI's start-up checks: what the service answers decides
// between the session, a silent end after "SHOW", and a notice.

#include "tests/servicegui/ServiceGUITestSupport.h"

#include "foundation/Language.h"

#include <cstdlib>
#include <map>

using namespace service_gui_test;

namespace {

// One row of the table: the sender answers from `replies`, and the rest is compared after
// onInit(). `starts` is checked three ways (return value, polling, controller), and `style` is
// checked only where `notice` has text.
struct StartupCase {
    const char* name;
    std::map<std::string, std::string> replies; // request -> reply; absent: no reply
    bool starts;
    std::vector<std::string> requests;
    std::string notice; // empty: none
    int32_t style = 0;
};

// The start of the notice for a version that parses but is too low. The rows append the version as
// the check reads it, so "3.9" ends the text as "3.9.0".
const char* const kTooOld =
    "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is running ";

std::vector<StartupCase> cases()
{
    // The request lists are compared whole and in order, so a row ending in `checked` also proves
    // that nothing was asked after VERSION.
    const std::vector<std::string> checked = {"IS SERVICE", "VERSION"};
    // No stored language here: its value is not read.
    const std::vector<std::string> started = {"IS SERVICE", "VERSION", "CONFIG_HAS_KEY,/General/Language",
                                              "CONFIG_READ_BOOL,/General/QualifyByName,0",
                                              "CONFIG_READ_BOOL,/General/QualifyByInterface,0"};
    // Only these two requests get an answer. In the rows that start, the CONFIG requests therefore
    // fail, and the start has to succeed all the same.
    auto version = [](const std::string& v) {
        return std::map<std::string, std::string>{{"IS SERVICE", "TRUE"}, {"VERSION", v}};
    };
    const int32_t error = ServiceGUIApplication::kErrorStyle;
    // The version rows sit around the limit of 3.9.7 and need a comparison number by number. 3.8.9
    // is refused although its last part is above 7, because 8 is below 9; 3.10.0 passes because 10
    // is above 9, while as text it would sort before 3.9.7.
    return {
        {"no service",
         {},
         false,
         {"IS SERVICE"},
         "The Tamsel USB Share Client service is not currently running.\n\nPlease install/start the service first",
         ServiceGUIApplication::kWarningStyle},
        {"an ordinary instance", {{"IS SERVICE", "FALSE"}}, false, {"IS SERVICE", "SHOW"}, ""},
        {"not exactly TRUE", {{"IS SERVICE", "true"}}, false, {"IS SERVICE", "SHOW"}, ""},
        {"no version reply",
         {{"IS SERVICE", "TRUE"}},
         false,
         checked,
         "There was an error communicating with the service, please restart the service (ERROR: gone)",
         ServiceGUIApplication::kWarningStyle},
        {"a service without the command", version("ERROR: Unknown IPC request \"VERSION\""), false, checked,
         "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI (ERROR: Unknown "
         "IPC request \"VERSION\")",
         error},
        {"3.9.6", version("3.9.6"), false, checked, std::string(kTooOld) + "3.9.6", error},
        {"3.8.9", version("3.8.9"), false, checked, std::string(kTooOld) + "3.8.9", error},
        {"3.9 reads as 3.9.0", version("3.9"), false, checked, std::string(kTooOld) + "3.9.0", error},
        {"3.9.7", version("3.9.7"), true, started, ""},
        {"3.10.0", version("3.10.0"), true, started, ""},
        {"5.1.3", version("5.1.3"), true, started, ""},
        {"4 reads as 4.0.0", version("4"), true, started, ""},
    };
}

} // namespace

TEST(ServiceGUIStartup, TheServicesAnswersDecideTheStart)
{
    for (const StartupCase& c : cases()) {
        std::vector<std::string> requests;
        RecordingServiceGUI gui;
        // Keeps polls out of the recorded list: the expected lists hold no GET CLIENT STATE, and
        // the sender appends to the vector without a lock.
        gui.pollInterval = std::chrono::hours(1);
        // Captures `requests` and `c` by reference; both are declared before the GUI and so
        // outlive it.
        gui.sender = [&](const wxString& request, wxString& reply, wxString& error) {
            requests.push_back(request.utf8_string());
            auto found = c.replies.find(request.utf8_string());
            // A request without an entry is a failed exchange. Its error text comes back in the
            // notice of the "no version reply" row.
            if (found == c.replies.end()) {
                error = "ERROR: gone";
                return false;
            }
            reply = wxString::FromUTF8(found->second.c_str());
            return true;
        };
        EXPECT_EQ(gui.onInit(), c.starts) << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
        EXPECT_EQ(gui.polling(), c.starts) << c.name;
        EXPECT_EQ(gui.controller != nullptr, c.starts) << c.name;
        if (c.notice.empty()) {
            EXPECT_TRUE(gui.notices.empty()) << c.name;
        } else {
            EXPECT_EQ(gui.notices, std::vector<std::string>{c.notice}) << c.name;
            EXPECT_EQ(gui.styles, std::vector<int32_t>{c.style}) << c.name;
        }
        // The mark is expected in every row, also where the start was refused.
        EXPECT_TRUE(gui.serviceGuiMark);
    }
}

// The language as the tray shape takes it: the service's stored one, else
// the locale's, else ZH-CN; not the service's default for the key.
TEST(ServiceGUIStartup, TheLanguageIsTheStoredOneElseTheLocales)
{
    struct Case {
        const char* stored; // null: none stored
        const char* lang;
        const char* shown;
    };
    // In the rows without a stored language the sender would answer a read with ZH-CN. With de_DE
    // the expected DE-DE therefore shows that this answer was not used; with C.UTF-8, which names
    // no language, ZH-CN is the fallback.
    const Case cases[] = {
        {"FR-FR", "de_DE.UTF-8", "FR-FR"},
        {nullptr, "de_DE.UTF-8", "DE-DE"},
        {nullptr, "C.UTF-8", "ZH-CN"},
        {"", "it_IT.UTF-8", "IT-IT"},
    };
    const char* const wasLang = std::getenv("LANG");
    // Copied because the setenv() calls below may invalidate the pointer getenv() returned; after
    // them `wasLang` serves only to tell whether LANG was set.
    const std::string savedLang = wasLang ? wasLang : "";
    // LC_ALL and LC_MESSAGES take precedence over LANG, so each round clears them to let the row's
    // LANG decide. This has to happen before startGUI(), which settles the language.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        ::setenv("LANG", c.lang, 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        RecordingServiceGUI gui;
        gui.pollInterval = std::chrono::hours(1);
        gui.sender = [&c](const wxString& request, wxString& reply, wxString&) {
            // The key's presence is asked separately from its value, which lets the test tell a
            // stored language from a default. The read is matched by prefix, whatever follows the
            // key.
            if (request == "CONFIG_HAS_KEY,/General/Language")
                reply = c.stored ? "TRUE" : "FALSE";
            else if (request.StartsWith("CONFIG_READ_STRING,/General/Language"))
                reply = c.stored ? c.stored : "ZH-CN";
            else
                reply = "FALSE";
            return true;
        };
        // startGUI() is called directly because this sender would answer IS SERVICE with FALSE,
        // which onInit() takes for an ordinary instance and ends.
        ASSERT_TRUE(gui.startGUI());
        EXPECT_EQ(Language::process().currentLanguage(), c.shown);
    }
    if (wasLang)
        ::setenv("LANG", savedLang.c_str(), 1);
    else
        ::unsetenv("LANG");
}

// The service's settings reach the flags the window reads.
TEST(ServiceGUIStartup, QualifyFlagsComeFromTheService)
{
    RecordingServiceGUI gui;
    gui.pollInterval = std::chrono::hours(1);
    gui.sender = [](const wxString& request, wxString& reply, wxString&) {
        // Only one of the two flags is answered TRUE, so reading them the wrong way round would
        // fail the test. The prefix match leaves out the default that ends the request (",0").
        reply = request.StartsWith("CONFIG_READ_BOOL,/General/QualifyByInterface") ? "TRUE" : "FALSE";
        return true;
    };
    ASSERT_TRUE(gui.startGUI());
    EXPECT_FALSE(gui.qualifyByName);
    EXPECT_TRUE(gui.qualifyByInterface);
    EXPECT_FALSE(gui.startMinimized);
}
