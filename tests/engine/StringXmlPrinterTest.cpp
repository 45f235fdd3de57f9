// The printer that writes the client-state document straight into its text
// gives what tinyxml2's own printer gives: escaped characters, text beyond
// ASCII at any place of a long value; and an empty text when a value is not
// UTF-8, as the document decoded as a whole would be.

#include "engine/StringXmlPrinter.h"
#include "payloads/XmlValueCodec.h"

#include <wx/string.h>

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

std::string tinyxml2Text(const std::vector<std::string>& values)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    printValues(printer, values);
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

std::string reportText(const std::vector<std::string>& values)
{
    StringXmlPrinter printer(16);
    printValues(printer, values);
    return printer.take();
}

// What the document was as a wide text on its way to the pipe: decoded by
// the toolkit as a whole, then encoded strictly.
std::string throughWideText(const std::string& utf8)
{
    return XmlValueCodec::toUtf8(wxString::FromUTF8(utf8.data(), utf8.size()));
}

TEST(StringXmlPrinterTest, PrintsWhatTinyXml2PrintsAsAWideTextWouldCarryIt)
{
    const std::string longAscii(3000, 'a');
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"Tamsel", ""},
        {"Caf\xc3\xa9 & <Co> \"quoted\" 'single'"},
        // A character beyond ASCII inside a long value, one at its very
        // start, and a four-byte one.
        {longAscii + "\xe2\x98\x83" + longAscii, "\xc3\xa9" + longAscii, "\xf0\x9f\x94\x8c plug"},
    };
    for (const auto& values : cases) {
        const std::string printed = tinyxml2Text(values);
        ASSERT_EQ(throughWideText(printed), printed);
        EXPECT_EQ(reportText(values), printed) << printed;
    }
}

// Malformed text empties the document; an overlong form the toolkit
// accepts travels in its short form, as before.
TEST(StringXmlPrinterTest, TextThatIsNotStrictUtf8TravelsAsTheWideTextCarriedIt)
{
    const std::vector<std::vector<std::string>> cases = {
        {"good", "bad \xc3("},
        {"overlong \xe0\x80\xaf slash"},
    };
    for (const auto& values : cases) {
        const std::string printed = tinyxml2Text(values);
        ASSERT_NE(throughWideText(printed), printed);
        EXPECT_EQ(reportText(values), throughWideText(printed)) << printed;
    }
    EXPECT_EQ(reportText(cases[0]), "");
}

} // namespace
