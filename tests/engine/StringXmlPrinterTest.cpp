// The printer that writes the client-state document straight into wide text
// gives what tinyxml2's own printer gives, decoded from UTF-8 as a whole:
// escaped characters, text beyond ASCII at any place of a long value, and an
// empty text when a value is not UTF-8.

#include "engine/StringXmlPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One element per value, nested under a root, as the report prints them.
template <class Printer>
void printValues(Printer& printer, const std::vector<std::string>& values)
{
    printer.OpenElement("state", false);
    for (const std::string& value : values) {
        printer.OpenElement("device", false);
        printer.PushAttribute("vendor", value.c_str());
        printer.PushAttribute("address", 7u);
        printer.CloseElement(false);
    }
    printer.CloseElement(false);
}

wxString tinyxml2Text(const std::vector<std::string>& values)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    printValues(printer, values);
    return wxString::FromUTF8(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

wxString reportText(const std::vector<std::string>& values)
{
    StringXmlPrinter printer(16);
    printValues(printer, values);
    return printer.take();
}

TEST(StringXmlPrinterTest, PrintsWhatTinyXml2PrintsDecodedAsAWhole)
{
    // Longer than the printer's stage, so that values cross it.
    const std::string longAscii(3000, 'a');
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"Tamsel", ""},
        {"Caf\xc3\xa9 & <Co> \"quoted\" 'single'"},
        // A character beyond ASCII after the first stretch of a long value,
        // one at its very start, and a four-byte one.
        {longAscii + "\xe2\x98\x83" + longAscii, "\xc3\xa9" + longAscii, "\xf0\x9f\x94\x8c plug"},
    };
    for (const auto& values : cases) {
        const wxString expected = tinyxml2Text(values);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(reportText(values), expected) << expected;
    }
}

TEST(StringXmlPrinterTest, AValueThatIsNotUtf8EmptiesTheWholeText)
{
    EXPECT_EQ(tinyxml2Text({"good", "bad \xc3("}), "");
    EXPECT_EQ(reportText({"good", "bad \xc3("}), "");
}

} // namespace
