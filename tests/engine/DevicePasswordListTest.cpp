// The stored password list as text: pairs found and removed by one rule
// (the whole device key, letter case not counted), a changed password that
// replaces the old pair, a clear password that holds "," read whole and
// asking to be written back protected, and a written list that never holds
// a password in clear.

#include "engine/DevicePasswordList.h"
#include "platform/DataProtection.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/tokenzr.h>

namespace {

// Each test gets its own temporary folder and key file. Most tests build a list from clear text,
// let format seal it, and read the result back through a second list with the same protection.
class DevicePasswordListTest : public ::testing::Test {
protected:
    // The stored form of a list given in clear, as format writes it.
    wxString protectedForm(const wxString& clearList)
    {
        DevicePasswordList list(clearList, protection);
        wxString text;
        EXPECT_TRUE(list.format(&text));
        return text;
    }

    static std::vector<wxString> items(const wxString& text)
    {
        std::vector<wxString> out;
        // Empty tokens are kept, so a stray separator shows up in the count: "B.7,x," gives three
        // items, not two.
        wxStringTokenizer tokens(text, ",", wxTOKEN_RET_EMPTY_ALL);
        while (tokens.HasMoreTokens())
            out.push_back(tokens.GetNextToken());
        return out;
    }

    // Must stay above protection, whose initializer takes the key path from it; members are built
    // in declaration order.
    testing_support::TempDir dir;
    platform::DataProtection protection{dir.file("key")};
};

TEST_F(DevicePasswordListTest, LookupAndForgettingShareOneRule)
{
    // xhub.7 stands before hub.7 on purpose: a search for the bare text "hub.7" would stop inside
    // the wrong key and return "other" instead of "beta".
    const wxString stored = protectedForm("HubA.3,alpha,xhub.7,other,hub.7,beta");
    struct Case {
        const char* key;
        const char* found; // "" when none
    };
    const Case cases[] = {
        {"HubA.3", "alpha"}, {"huba.3", "alpha"}, {"HUBA.3", "alpha"}, {"hub.7", "beta"},
        {"xhub.7", "other"}, {"ub.7", ""},        {"HubA.33", ""},     {"HubA", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Built anew for each case because remove changes the list. Of three pairs, a hit leaves
        // two and a miss leaves three.
        DevicePasswordList list(stored, protection);
        EXPECT_EQ(list.find(c.key), c.found);
        // What lookup finds, forgetting removes, and only that pair.
        EXPECT_EQ(list.remove(c.key), *c.found != '\0');
        EXPECT_EQ(list.find(c.key), "");
        EXPECT_EQ(list.size(), *c.found ? 2u : 3u);
    }
}

TEST_F(DevicePasswordListTest, ForgettingLeavesNoStraySeparator)
{
    DevicePasswordList list(protectedForm("A.3,one,B.7,two"), protection);
    ASSERT_TRUE(list.remove("A.3"));
    wxString text;
    ASSERT_TRUE(list.format(&text));
    ASSERT_EQ(items(text).size(), 2u);
    EXPECT_EQ(items(text)[0], "B.7");
    ASSERT_TRUE(list.remove("B.7"));
    ASSERT_TRUE(list.format(&text));
    EXPECT_EQ(text, "");
}

TEST_F(DevicePasswordListTest, ChangedPasswordReplacesThePair)
{
    DevicePasswordList same(protectedForm("A.3,old,B.7,two"), protection);
    EXPECT_FALSE(same.set("a.3", "old")) << "the same password writes nothing";
    // A.3 occurs twice here, differing only in letter case. Setting it must drop both old pairs,
    // so three pairs become two: the new A.3 and B.7.
    DevicePasswordList list(protectedForm("A.3,old,B.7,two,a.3,older"), protection);
    EXPECT_FALSE(list.needsRewrite());
    EXPECT_TRUE(list.set("a.3", "new"));
    EXPECT_EQ(list.find("A.3"), "new");
    wxString text;
    ASSERT_TRUE(list.format(&text));
    DevicePasswordList reread(text, protection);
    EXPECT_EQ(reread.size(), 2u) << "the older pair of the device is gone too";
    EXPECT_EQ(reread.find("A.3"), "new");
    EXPECT_EQ(reread.find("B.7"), "two");
    // An unknown key adds a pair, taking the list from two to three.
    EXPECT_TRUE(list.set("C.1", "three"));
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(DevicePasswordListTest, ClearPasswordsAreReadWholeAndWrittenProtected)
{
    struct Case {
        const char* stored;
        const char* key;
        const char* password;
    };
    // A clear password runs on until an item that has the shape of a device key. In
    // "A.3,pa,ss,B.7,two" the item "ss" is no key and rejoins "pa", while B.7 starts the next
    // pair; in "A.3,,B.7,x" the password of A.3 is empty.
    const Case cases[] = {
        {"A.3,plain", "A.3", "plain"},       {"A.3,pa,ss,B.7,two", "A.3", "pa,ss"},
        {"A.3,pa,ss,B.7,two", "B.7", "two"}, {"A.3,a,b,c", "A.3", "a,b,c"},
        {"A.3,,B.7,x", "A.3", ""},           {"A.3,x,,y,B|eth0.7,z", "B|eth0.7", "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        DevicePasswordList list(c.stored, protection);
        EXPECT_TRUE(list.needsRewrite());
        EXPECT_EQ(list.find(c.key), c.password);
        wxString text;
        ASSERT_TRUE(list.format(&text));
        // Keys and sealed passwords alternate, so the odd positions hold the passwords. A comma
        // left over from "pa,ss" would make five items out of four.
        const std::vector<wxString> parts = items(text);
        ASSERT_EQ(parts.size() % 2, 0u) << text;
        for (size_t i = 1; i < parts.size(); i += 2)
            EXPECT_TRUE(parts[i].StartsWith(DevicePasswordList::ProtectedMark)) << parts[i];
        // Short passwords such as "z" or "two" could occur in the sealed text by chance, and an
        // empty one is found in any text, so only those of five or more characters are searched
        // for.
        if (strlen(c.password) >= 5) {
            EXPECT_EQ(text.Find(c.password), wxNOT_FOUND) << text;
        }
        DevicePasswordList reread(text, protection);
        EXPECT_FALSE(reread.needsRewrite());
        EXPECT_EQ(reread.find(c.key), c.password);
    }
}

TEST_F(DevicePasswordListTest, AnotherAccountsPasswordReadsAsNoneAndIsKept)
{
    // A different key file stands in for the other account: what it seals, the fixture's
    // protection cannot open.
    platform::DataProtection other(dir.file("other-key"));
    DevicePasswordList theirs("A.3,secret", other);
    wxString text;
    ASSERT_TRUE(theirs.format(&text));
    // Capturing starts before the list is built, so a message from either the constructor or find
    // is counted, and it must appear exactly once.
    testing_support::LogCapture log;
    DevicePasswordList list(text, protection);
    EXPECT_EQ(list.find("A.3"), "");
    EXPECT_EQ(log.count("The stored password of device A.3 cannot be unsealed and is not used"), 1u);
    EXPECT_TRUE(list.set("B.7", "mine"));
    wxString written;
    ASSERT_TRUE(list.format(&written));
    // The unreadable pair is written back in its sealed form, character for character, with the
    // new pair after it.
    EXPECT_TRUE(written.StartsWith(text)) << "their pair is neither lost nor changed";
}

TEST_F(DevicePasswordListTest, TamperedPasswordIsLoggedAndNotUsed)
{
    DevicePasswordList mine("A.3,secret", protection);
    wxString text;
    ASSERT_TRUE(mine.format(&text));
    // One character of the sealed text changed, inside the cipher text.
    const size_t at = text.size() - 6;
    // Choosing between two letters guarantees a real change: 'A' becomes 'B', and anything else
    // becomes 'A'.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    testing_support::LogCapture log;
    DevicePasswordList tampered(text, protection);
    EXPECT_EQ(tampered.find("A.3"), "");
    EXPECT_EQ(log.count("The stored password of device A.3 cannot be unsealed and is not used"), 1u);
}

TEST_F(DevicePasswordListTest, NothingIsWrittenWhenPasswordsCannotBeProtected)
{
    // The parent folder does not exist, so no key can be kept there and sealing fails.
    platform::DataProtection none(dir.file("missing-folder/key"));
    DevicePasswordList list("A.3,plain", none);
    // A marker value, to show that a failed format leaves the caller's string alone.
    wxString text = "untouched";
    EXPECT_FALSE(list.format(&text));
    EXPECT_EQ(text, "untouched");
}

TEST(DevicePasswordKeyShape, DeviceKeys)
{
    // The number follows the last dot, so "a-b_c.d.12" is a name with a dot in it and the number
    // 12. An interface may follow the name after "|", but neither part may be empty. 4294967296 is
    // one more than 32 bits can hold.
    for (const char* key : {"S1.3", "a-b_c.d.12", "S1|eth0.7", "S 1.3", "Office Hub:1|eth0.2"})
        EXPECT_TRUE(DevicePasswordList::isDeviceKey(key)) << key;
    for (const char* key :
         {"S1", "S1.", ".3", "S1.3a", "a/b.3", "a=b.3", "a..b.3", "|eth0.3", "S1|.3", "pass.x", "S1.4294967296"})
        EXPECT_FALSE(DevicePasswordList::isDeviceKey(key)) << key;
}

} // namespace
