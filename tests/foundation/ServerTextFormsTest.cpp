// The two forms a server's text takes on its way to a person: escaped for a
// terminal's lines, and cut to what a window can show.
#include "foundation/PrintableText.h"
#include "foundation/ShownText.h"

#include <gtest/gtest.h>

#include <string>

TEST(PrintableText, ShowsEveryControlCharacterAsItsCode)
{
    const struct {
        const char* given;
        const char* shown;
    } cases[] = {
        {"Office Hub", "Office Hub"},
        {"", ""},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        {"\a\r\n\t\x7f", "\\x07\\x0D\\x0A\\x09\\x7F"},
        {"csi \xc2\x9b end", "csi \\x9B end"},
        {"caf\xc3\xa9 \xe2\x80\xa8 back\\slash", "caf\xc3\xa9 \xe2\x80\xa8 back\\slash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printableText(wxString::FromUTF8(c.given)), wxString::FromUTF8(c.shown)) << c.given;
}

TEST(ShownText, CutsAtTheCharacterOrTheLineLimit)
{
    const wxString fits(wxT('x'), kShownTextCharacters);
    EXPECT_FALSE(isTooLongToShow(fits));
    EXPECT_EQ(shownText(fits), fits);

    const wxString huge(wxT('y'), 4u << 20);
    EXPECT_TRUE(isTooLongToShow(huge));
    EXPECT_EQ(shownText(huge), wxString(wxT('y'), kShownTextCharacters) + "...");

    wxString lines;
    for (size_t i = 0; i < kShownTextLines; ++i)
        lines << "line " << i << "\n";
    EXPECT_FALSE(isTooLongToShow(lines.BeforeLast('\n')));
    EXPECT_TRUE(isTooLongToShow(lines + "more"));
    EXPECT_EQ(shownText(lines + "more"), lines.BeforeLast('\n') + "...");
}
