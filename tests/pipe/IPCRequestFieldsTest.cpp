// How the dispatcher reads a request: keyword, fields, the rest after a
// comma, and the integers and flags of the configuration commands.

#include "pipe/IPCRequestFields.h"

#include <gtest/gtest.h>

namespace {

// One request and the parse expected of it. Fields count from 1 with the keyword as the first, so
// field2 is the text after the first comma. An expected "" covers both an empty field and one past
// count.
struct SplitCase {
    const char* request;
    const char* keyword;
    size_t count;
    const char* field2;
    const char* field3;
    const char* field4;
};

TEST(IPCRequestFields, SplitsIntoAtMostFourFieldsKeepingEmptyInnerOnes)
{
    // Trailing empty fields are not counted, inner ones are: "USE,hub.1," gives 2, "use,,hub.1"
    // gives 3. Blanks around the whole request go, but those beside an inner comma stay in the
    // field; only the keyword is trimmed there and upper-cased. Fields beyond the fourth are
    // dropped, not joined to it.
    const SplitCase cases[] = {
        {"", "", 0, "", "", ""},
        {"   ", "", 0, "", "", ""},
        {",,,", "", 1, "", "", ""},
        {"  use , Hub.114 ,pw  ", "USE", 3, " Hub.114 ", "pw", ""},
        {"USE,hub.1,", "USE", 2, "hub.1", "", ""},
        {"use,,hub.1", "USE", 3, "", "hub.1", ""},
        {"a,b,c,d,e,f", "A", 4, "b", "c", "d"},
        {"\tstop using all\n", "STOP USING ALL", 1, "", "", ""},
        {"reverse, on", "REVERSE", 2, " on", "", ""},
        {"x,,,y,,", "X", 4, "", "", "y"},
    };
    for (const SplitCase& c : cases) {
        IPCRequestFields f = IPCRequestFields::parse(c.request);
        EXPECT_EQ(f.keyword(), c.keyword) << '"' << c.request << '"';
        EXPECT_EQ(f.fieldCount(), c.count) << '"' << c.request << '"';
        EXPECT_EQ(f.field(2), c.field2) << '"' << c.request << '"';
        EXPECT_EQ(f.field(3), c.field3) << '"' << c.request << '"';
        EXPECT_EQ(f.field(4), c.field4) << '"' << c.request << '"';
        EXPECT_EQ(f.received(), c.request);
    }
}

TEST(IPCRequestFields, TheRestAfterACommaKeepsItsCommasAndLosesOnlyTheOuterBlanks)
{
    IPCRequestFields f = IPCRequestFields::parse(" CONFIG_WRITE_STRING,/General/HotKeys,a, b,,c,d,e  ");
    EXPECT_EQ(f.restAfterComma(1), "/General/HotKeys,a, b,,c,d,e");
    EXPECT_EQ(f.restAfterComma(2), "a, b,,c,d,e");
    // The request has seven commas, so there is no ninth to start after.
    EXPECT_EQ(f.restAfterComma(9), "");
    EXPECT_TRUE(f.hasThreeFields());
    // A trailing comma makes no third field, so an empty value has to be told from the request's
    // text.
    EXPECT_FALSE(IPCRequestFields::parse("CONFIG_READ_STRING,/k,").hasThreeFields());
    EXPECT_EQ(IPCRequestFields::parse("CONFIG_READ_STRING,/k,").restAfterComma(2), "");
}

TEST(IPCRequestFields, IntegersAndFlagsReadAsTheConfigurationCommandsNeed)
{
    // Reading stops at the first character that is no digit; without digits the result is 0, and
    // values out of range clamp to the int32_t limits.
    const std::pair<const char*, int32_t> integers[] = {
        {"42", 42},
        {"  -7x", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const auto& [text, value] : integers)
        EXPECT_EQ(IPCRequestFields::integerOf(text), value) << text;
    for (const char* yes : {"TRUE", "true", "True", "1"})
        EXPECT_TRUE(IPCRequestFields::flagOf(yes)) << yes;
    // The whole text must match: " true" is not trimmed and "01" is not read as a number.
    for (const char* no : {"yes", "", "01", " true", "0"})
        EXPECT_FALSE(IPCRequestFields::flagOf(no)) << no;
}

} // namespace
