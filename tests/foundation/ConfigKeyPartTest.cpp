// Which server-supplied texts may name configuration keys: those that keep
// a key's meaning and a stored list's fields, and every one of them comes
// back from the configuration file under the key it was written with.

#include "foundation/ConfigKeyPart.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include <memory>

namespace {

const char* const kAccepted[] = {
    "SIM-0001", "Office Hub", "127.0.0.1:17625", "fe80::1", "Hub #2; [lab]", "a.b", ".hidden", "Büro", "a|b",
};

TEST(ConfigKeyPart, RefusesOnlyWhatChangesAKeyOrAListField)
{
    for (const char* text : kAccepted)
        EXPECT_TRUE(isConfigKeyPart(wxString::FromUTF8(text))) << text;
    const wxString refused[] = {
        "",
        ".",
        "..",
        "a..b",
        "a/b",
        "a\\b",
        "a,b",
        "a=b",
        "a\tb",
        "a\nb",
        wxString("a") + wxUniChar(0x7f),
        wxString("a") + wxUniChar(0x85),
    };
    for (const wxString& text : refused)
        EXPECT_FALSE(isConfigKeyPart(text)) << text.utf8_string();
}

TEST(ConfigKeyPart, AcceptedPartsComeBackFromTheFile)
{
    testing_support::TempDir dir;
    const wxString path = wxString::FromUTF8(dir.file("keys.ini"));
    {
        wxFileConfig store(wxString(), wxString(), path, wxString(), wxCONFIG_USE_LOCAL_FILE);
        for (const char* text : kAccepted)
            ASSERT_TRUE(store.Write("/AutoShare/" + wxString::FromUTF8(text) + ".22016.4660.1", "1"));
        ASSERT_TRUE(store.Flush());
    }
    wxFileConfig reread(wxString(), wxString(), path, wxString(), wxCONFIG_USE_LOCAL_FILE);
    reread.SetPath("/AutoShare");
    EXPECT_EQ(reread.GetNumberOfEntries(), sizeof kAccepted / sizeof kAccepted[0]);
    for (const char* text : kAccepted)
        EXPECT_EQ(reread.Read("/AutoShare/" + wxString::FromUTF8(text) + ".22016.4660.1", ""), "1") << text;
}

} // namespace
