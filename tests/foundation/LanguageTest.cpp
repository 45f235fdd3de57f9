// Language texts: the lookup rules (on a small table made for them), the
// shipped table's shape and completeness in all seven languages, the keys the
// program's code and layout ask for, and the translated layout in the
// toolkit's memory file system.
#include "foundation/Language.h"
#include "foundation/layouts/UserInterfaceLayout.h"

#include "foundation/Resources.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <wx/filesys.h>
#include <wx/mstream.h>
#include <wx/stream.h>
#include <wx/xml/xml.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// FromUTF8 gives an empty string for bytes that are not valid UTF-8, so a broken escape in one of
// the literals below shows up as an empty table or key, not as odd characters.
wxString u8(const char* text)
{
    return wxString::FromUTF8(text);
}

// The buffer is held in a named local because it owns the converted bytes while they are copied.
// Passing the length keeps the conversion independent of a terminating zero.
std::string utf8(const wxString& text)
{
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// ------------------------------------------------------------ lookup rules

const char kRulesTable[] = "EN-US\n"
                           "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM\t=Auto-Use all on this Hub\n"
                           "USE_DEVICES_ON_HUB_MENU_ITEM\t\t=Use All on this Hub\n"
                           "TWO_BREAKS\t\t=first\\n\\nsecond\n"
                           "COLUMNS\t\t\t=a\\tb\n"
                           "PADDED\t\t\t  =  padded text  \n"
                           "MARKUP\t\t\t=Low & <best> \"q\"\n"
                           "ONLY_ENGLISH\t=english only\n"
                           "\n"
                           "ZH-CN\n"
                           "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM\t=\xe8\x87\xaa\xe5\x8a\xa8\n"
                           "USE_DEVICES_ON_HUB_MENU_ITEM\t=\xe4\xbd\xbf\xe7\x94\xa8\n"
                           "\n"
                           "FR-FR\n"
                           "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM\t=Auto fr\n"
                           "ONLY_LATER\t\t=texte fran\xc3\xa7"
                           "ais\n"
                           "NO_EQUALS\t\tno sign here\n"
                           "AFTER_NO_EQUALS\t=after\n"
                           "\n"
                           "ES-AR\n"
                           "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM\t=Auto es\n";

// Key and expected text are UTF-8 bytes. The reason is only printed in the trace of a failing case
// and takes no part in the check.
struct TranslateCase {
    const char* code;
    const char* key;
    const char* expected;
    const char* why;
};

// The cases depend on the section order of kRulesTable: EN-US, ZH-CN, FR-FR, ES-AR. ONLY_LATER
// asked for in ZH-CN is found one section on, in FR-FR, while from ES-AR nothing follows and the
// key comes back. For NO_EQUALS, a lookup that simply ran on to the next '=' would return "after"
// from the line below. USE as a language guards against a substring match, since a key line before
// PADDED starts with those letters.
const TranslateCase kTranslateCases[] = {
    {"EN-US", "USE_DEVICES_ON_HUB_MENU_ITEM", "Use All on this Hub", "plain lookup"},
    {"", "USE_DEVICES_ON_HUB_MENU_ITEM", "Use All on this Hub", "no language: the first section"},
    {"ZH-CN", "USE_DEVICES_ON_HUB_MENU_ITEM", "\xe4\xbd\xbf\xe7\x94\xa8", "a later section"},
    {"ZH-CN", "ONLY_LATER",
     "texte fran\xc3\xa7"
     "ais",
     "missing key: the next section that has it"},
    {"ES-AR", "ONLY_LATER", "ONLY_LATER", "no later section has it"},
    {"ES-AR", "ONLY_ENGLISH", "ONLY_ENGLISH", "earlier sections are not searched"},
    {"ES-AR", "NOT_IN_THE_TABLE", "NOT_IN_THE_TABLE", "unknown key"},
    {"XX-XX", "USE_DEVICES_ON_HUB_MENU_ITEM", "USE_DEVICES_ON_HUB_MENU_ITEM", "unknown language"},
    {"EN", "USE_DEVICES_ON_HUB_MENU_ITEM", "USE_DEVICES_ON_HUB_MENU_ITEM", "part of a code is no code"},
    {"US", "USE_DEVICES_ON_HUB_MENU_ITEM", "USE_DEVICES_ON_HUB_MENU_ITEM", "part of a code is no code"},
    {"USE", "PADDED", "PADDED", "part of a key is no code"},
    {"en-us", "USE_DEVICES_ON_HUB_MENU_ITEM", "USE_DEVICES_ON_HUB_MENU_ITEM", "codes are case-sensitive"},
    {"FR-FR", "NO_EQUALS", "NO_EQUALS", "a key line without '=' never hands out the next line"},
    {"EN-US", "TWO_BREAKS", "first\n\nsecond", "backslash-n pairs become line feeds"},
    {"EN-US", "COLUMNS", "a\\tb", "backslash-t pairs stay"},
    {"EN-US", "PADDED", "  padded text  ", "the text is not trimmed"},
    {"EN-US", "USE_DEVICES", "USE_DEVICES", "the start of a key is no key"},
    {"EN-US", "use_devices_on_hub_menu_item", "use_devices_on_hub_menu_item", "keys are case-sensitive"},
    {"EN-US", "", "", "the empty key"},
};

// A miss is not an error: translate hands back the key, so the cases that must fail expect their
// own key. One table object serves all cases, so each setLanguage call has to replace the previous
// choice completely.
TEST(LanguageRules, TranslateFindsTheTextOrGivesTheKey)
{
    Language table(u8(kRulesTable));
    for (const TranslateCase& c : kTranslateCases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.key + ": " + c.why);
        table.setLanguage(u8(c.code));
        EXPECT_EQ(utf8(table.translate(u8(c.key))), c.expected);
    }
}

// The line feed is part of what makes a key line complete. Without it even the right key in the
// right section is a miss, which is why the shipped table is also checked for a line feed as its
// last byte.
TEST(LanguageRules, TranslateNeedsTheLineFeedThatEndsTheKeyLine)
{
    Language table(u8("EN-US\nLAST\t=no line end"));
    table.setLanguage(u8("EN-US"));
    EXPECT_EQ(utf8(table.translate(u8("LAST"))), "LAST");
}

// The layouts are fragments, some of them without any tags, because translateXrc is expected to
// work on the text and not on a parsed document.
struct LayoutCase {
    const char* code;
    const char* layout;
    const char* expected;
    const char* why;
};

// These cases differ from translate on purpose: no language means no replacement instead of the
// first section, there is no search in later sections, texts are trimmed and escaped, and
// backslash-n stays as two characters. In the first case, replacing the shorter key first would
// leave "AUTO_Use All on this Hub". Lower-case neighbours such as x and y end a key, whereas the
// prefix MY_ makes it a different one.
const LayoutCase kLayoutCases[] = {
    {"EN-US", "<label>AUTO_USE_DEVICES_ON_HUB_MENU_ITEM</label><label>USE_DEVICES_ON_HUB_MENU_ITEM</label>",
     "<label>Auto-Use all on this Hub</label><label>Use All on this Hub</label>",
     "a key inside a longer key is not replaced on its own"},
    {"", "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label>", "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label>",
     "no language: nothing replaced"},
    {"XX-XX", "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label>", "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label>",
     "unknown language: nothing replaced"},
    {"EN", "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label>", "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label>",
     "part of a code: nothing replaced"},
    {"EN-US", "<label>PADDED</label>", "<label>padded text</label>", "texts are trimmed"},
    {"EN-US", "<label>MARKUP</label>", "<label>Low &amp; &lt;best&gt; &quot;q&quot;</label>",
     "texts are escaped for XML"},
    {"EN-US", "<label>TWO_BREAKS</label>", "<label>first\\n\\nsecond</label>", "backslash-n stays for the loader"},
    {"EN-US", "<label>MY_USE_DEVICES_ON_HUB_MENU_ITEM</label>", "<label>MY_USE_DEVICES_ON_HUB_MENU_ITEM</label>",
     "only whole keys"},
    {"EN-US", "xUSE_DEVICES_ON_HUB_MENU_ITEMy", "xUse All on this Huby", "a key next to other characters"},
    {"EN-US", "<label>ONLY_LATER</label>", "<label>ONLY_LATER</label>", "the layout takes only its own section"},
    {"ZH-CN", "<label>USE_DEVICES_ON_HUB_MENU_ITEM</label>", "<label>\xe4\xbd\xbf\xe7\x94\xa8</label>",
     "another section"},
    {"FR-FR", "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM AFTER_NO_EQUALS", "Auto fr AFTER_NO_EQUALS",
     "a line without '=' ends the section"},
    {"ES-AR", "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM", "Auto es", "the last section"},
};

// Keys that the current section lacks must come out unchanged, so the expected layouts for unknown
// or partial codes equal their input.
TEST(LanguageRules, TranslateXrcReplacesTheKeysOfTheCurrentSection)
{
    Language table(u8(kRulesTable));
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(std::string(c.code) + ": " + c.why);
        table.setLanguage(u8(c.code));
        EXPECT_EQ(utf8(table.translateXrc(u8(c.layout))), c.expected);
    }
}

// setLanguage stores the code without checking it against the table. That is what lets the lookups
// above be made with codes such as XX-XX; the effect of an unknown code appears only when a text
// is asked for.
TEST(LanguageRules, AnyCodeIsKept)
{
    Language table(u8(kRulesTable));
    EXPECT_TRUE(table.currentLanguage().empty());
    table.setLanguage(u8("whatever it is"));
    EXPECT_EQ(utf8(table.currentLanguage()), "whatever it is");
}

// ------------------------------------------------------------ the shipped table

const char* const kCodes[] = {"EN-US", "ZH-CN", "FR-FR", "RU-RU", "DE-DE", "IT-IT", "ES-AR"};

// The order counts: the list is compared element by element with the keys of each shipped section.
// A new key goes in at the same place here and in all seven sections, and the expected count of
// 143 changes with it.
const char* const kTableKeys[] = {
    "AUTO_FIND_HUBS_MENU_ITEM",
    "SPECIFY_HUBS_MENU_ITEM",
    "AUTOUSE_ALL_DEVICES_MENU_ITEM",
    "START_MINIMIZED_MENU_ITEM",
    "ALWAYS_ON_TOP_MENU_ITEM",
    "SYSTEM_MESSAGES_MENU_ITEM",
    "INSTALL_SERVICE_TEXT",
    "UNINSTALL_SERVICE_TEXT",
    "CHECK_FOR_UPDATES_MENU_ITEM",
    "SETTINGS_MENU_ITEM",
    "ABOUT_MENU_ITEM",
    "EXIT_MENU_ITEM",
    "SETTINGS_DIALOG_TITLE",
    "AUTO_USE_DEVICES_ON_HUB_MENU_ITEM",
    "USE_DEVICES_ON_HUB_MENU_ITEM",
    "REVERSE_CLIENTS_MENU_ITEM",
    "PROPERTIES_MENU_ITEM",
    "USE_MENU_ITEM",
    "STOP_USING_MENU_ITEM",
    "DEVICE_IN_USE_MENU_ITEM",
    "DISCONNECT_USER_MENU_ITEM",
    "AUTO_USE_DEVICE_MENU_ITEM",
    "AUTO_USE_PORT_MENU_ITEM",
    "AUTO_USE_DEVICE_PORT_MENU_ITEM",
    "RENAME_DEVICE_MENU_ITEM",
    "IGNORE_DEVICE_MENU_ITEM",
    "CUSTOM_EVENT_HANDLER_MENU_ITEM",
    "HOTKEYS_EVENT_HANDLER_MENU_ITEM",
    "ABOUT_DIALOG_TITLE",
    "ABOUT_LICENSE_LABEL",
    "CLOSE_BUTTON_LABEL",
    "STATISTICS_BUTTON_LABEL",
    "SPECIFY_HUBS_DIALOG_TITLE",
    "HUBS_TAB_TITLE",
    "HOTKEYS_DIALOG_TITLE",
    "ADD_BUTTON_LABEL",
    "REMOVE_BUTTON_LABEL",
    "SPECIFY_HUBS_ADVANCED_TAB_LABEL",
    "SPECIFY_HUBS_ENABLE_REVERSE_LABEL",
    "SPECIFY_HUBS_ENABLE_SSL_REVERSE_LABEL",
    "SPECIFY_REVERSE_CLIENTS_DIALOG_TITLE",
    "SYSTEM_MESSAGES_DIALOG_TITLE",
    "CLEAR_SYSTEM_MESSAGES_BUTTON_LABEL",
    "COPY_TO_CLIPBOARD_BUTTON_LABEL",
    "OK_BUTTON_LABEL",
    "CANCEL_BUTTON_LABEL",
    "SAVE_PASSWORD_LABEL",
    "SERVER_PROPERTIES_DIALOG_TITLE",
    "SERVER_PROPERTIES_NAME_LABEL",
    "SERVER_PROPERTIES_VERSION_LABEL",
    "SERVER_PROPERTIES_ADDRESS_LABEL",
    "SERVER_PROPERTIES_CONNECTED_FOR_LABEL",
    "SERVER_PROPERTIES_CONNECTION_ID_LABEL",
    "SERVER_PROPERTIES_SERIAL_NUMBER_LABEL",
    "SERVER_PROPERTIES_SERVER_NET_INT_LABEL",
    "SERVER_PROPERTIES_STATE_LABEL",
    "SERVER_PROPERTIES_FARLINK_LABEL",
    "IGNORE_DEVICE_QUESTION",
    "SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION",
    "AUTO_USE_OFF_FOR_DEVICE_PORT",
    "AUTO_USE_OFF_FOR_DEVICE",
    "AUTO_USE_OFF_FOR_PORT",
    "AUTO_USE_OFF_FOR_HUB",
    "AUTO_USE_OFF",
    "ERROR_USING_DEVICE",
    "NOT_AUTHORIZED",
    "UNAUTHORIZED_AUTO_USE_HUB_DEVICE",
    "QUIT_WHILE_USING_MSG",
    "INSTALL_SERVICE_BUSY_USING_MSG",
    "LOG_REDIRECTED_MSG",
    "LOGFILE_OPEN_ERROR_MSG",
    "TREE_ROOT_LABEL",
    "STOP_USING_BEFORE_IGNORE_MSG",
    "CHECKING_FOR_UPDATES_MSG",
    "CLIENT_UPDATE_AVAILABLE",
    "YOU_HAVE_LATEST_CLIENT_MSG",
    "ERROR_CHECKING_FOR_UPDATE",
    "PLEASE_ENTER_NICKNAME_FOR_DEVICE",
    "NICKNAME_COMMA_ERROR",
    "RENAME_SERVER_MSG",
    "YOU_ARE_USING_THIS_DEVICE",
    "DEVICE_INUSE_ELSEWHERE",
    "NO_ONE_IS_USING_THIS_DEVICE",
    "ENTER_PASSWORD",
    "CONNECTING_HUB",
    "FAILED_TO_OPEN_CLIPBOARD",
    "GET_HUB_TO_ADD",
    "PLEASE_SELECT_BEFORE_DELETE",
    "GET_SSL_PASSWORD",
    "SHOW_MENU_ITEM",
    "HOTKEY_TO_USE",
    "HOTKEY_TO_STOP_USING",
    "BROWSE_FOR_FILE",
    "SERVICE_INSTALL_SUCCESS",
    "SUCCESS_REMOVE_SERVICE",
    "RENAME_LINK",
    "LATENCY_LINK",
    "LATENCY_GRAPH_TITLE",
    "LATENCY_NOW",
    "LATENCY_NSEC_AGO",
    "SECS_LABEL",
    "SAVE_BUTTON_LABEL",
    "RESTORE_DEFAULT_SETTINGS",
    "FARLINK_UNAVAILABLE_FROM_SERVER",
    "CLIENT_CERTIFICATE_FILE",
    "CERTIFICATE_AUTHORITY_FILE",
    "AUTOUSE_TAB_HEADING",
    "QUALIFY_AUTOUSE_BY_SERVER_NAME",
    "QUALIFY_AUTOUSE_BY_NETWORK_INTERFACE",
    "AUTOUSE_DELAY",
    "AUTOUSE_RETRY_DELAY",
    "PING_TAB_HEADING",
    "SERVER_PING_PERIOD",
    "SERVER_PING_TIMEOUT",
    "TRANSPORT_TAB_HEADING",
    "COMPRESSION_THRESHOLD",
    "BYTES_LABEL",
    "LOOKUP_TAB_HEADING",
    "LOOK_FOR_SERVERS_EVERY",
    "LISTEN_FOR_SERVERS_FOR",
    "WAIT_FOR_RESOLUTION_FOR",
    "DEFAULTS_TAB_HEADING",
    "PLEASE_WAIT_SEARCHING_HUBS",
    "HOTKEYS_NONE",
    "ASK_FOR_REVERSE_CLIENT",
    "SELECT_FROM_LIST_BEFORE_DELETE_ERROR_MSG",
    "IGNORE_ALL_BUTTON_LABEL",
    "IGNORE_JUST_THIS_BUTTON_LABEL",
    "IN_USE_BY_AT",
    "IN_USE_BY_YOU",
    "IN_USE_ELSEWHERE",
    "LANGUAGE_TAB_HEADING",
    "LANGUAGE_SIZER_HEADING",
    "CLEAR_SETTINGS_TO_DEFAULTS_QUESTION",
    "SAVE_SETTINGS_RESTART_QUESTION",
    "IGNORED_DEVICES_LABEL",
    "MANAGE_IGNORED_DEVICES_LINK_LABEL",
    "MANAGE_IGNORES_DIALOG_TITLE",
    "MANAGE_IGNORES_COLUMN_HEADINGS",
    "UNIGNORE_BUTTON_LABEL",
    "KICK_DEVICE_USER_QUESTION",
    "USERNAME_LABEL",
    "PASSWORD_LABEL",
};

// The text is everything after the '=' as it stands in the table, with leading or trailing spaces
// kept and backslash-n still two characters.
struct KeyLine {
    std::string key;
    std::string text;
};
// A vector keeps the file's order and any repeated key, so a duplicate makes the comparison with
// kTableKeys fail instead of vanishing as it would in a map.
struct Section {
    std::string code;
    std::vector<KeyLine> lines;
};

// A plain range check does not depend on the locale, and bytes of multi-byte UTF-8 characters fail
// it whether char is signed or not.
bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The table parser, the source scan and the layout scan share this character set, so a key has the
// same shape wherever it is found.
bool isKeyChar(char c)
{
    return isUpper(c) || (c >= '0' && c <= '9') || c == '_';
}

// "KEY", one to nine tabs, optional spaces, "=", the text.
bool parseKeyLine(const std::string& line, KeyLine& out)
{
    size_t at = 0;
    // The key must start with a letter; digits and underscores are accepted only after it.
    if (line.empty() || !isUpper(line[0]))
        return false;
    while (at < line.size() && isKeyChar(line[at]))
        ++at;
    const size_t keyEnd = at;
    while (at < line.size() && line[at] == '\t')
        ++at;
    // The tabs are counted from the end of the key. For "TWO_BREAKS\t\t=" keyEnd is 10 and the
    // position is 12, which gives 2. A key followed by spaces alone gives 0 and is refused.
    const size_t tabs = at - keyEnd;
    if (tabs < 1 || tabs > 9)
        return false;
    // Spaces may only follow the tabs. A tab after a space stops this loop and then fails the test
    // for '='.
    while (at < line.size() && line[at] == ' ')
        ++at;
    if (at >= line.size() || line[at] != '=')
        return false;
    // The result is written only once the whole line has passed, so a refused line leaves it
    // untouched.
    out.key = line.substr(0, keyEnd);
    // When '=' is the last character the start equals the line's size, which substr allows, and
    // the text is empty. Empty texts are accepted here and reported by the tests.
    out.text = line.substr(at + 1);
    return true;
}

// The shipped table split by its format rules; any line that breaks them is
// reported and leaves the result incomplete.
std::vector<Section> shippedSections()
{
    const std::string table = utf8(getResource("language.txt"));
    std::vector<Section> sections;
    std::istringstream in(table);
    std::string line;
    // The first line of the table is a language code, and so is the line after each empty one.
    // Because the first line read always adds a section, sections.back() is valid further down.
    bool expectCode = true;
    while (std::getline(in, line)) {
        if (expectCode) {
            sections.push_back(Section{line, {}});
            expectCode = false;
            continue;
        }
        // An empty line closes the section. A second one directly after it would be taken for an
        // empty code, and the real code would then be reported as a bad key line.
        if (line.empty()) {
            expectCode = true;
            continue;
        }
        KeyLine keyLine;
        if (!parseKeyLine(line, keyLine)) {
            // ADD_FAILURE marks the test as failed without leaving the function, so the remaining
            // lines are still read. The ASSERT macros could not be used here because they need a
            // function that returns void.
            ADD_FAILURE() << "not a key line in " << sections.back().code << ": " << line;
            continue;
        }
        sections.back().lines.push_back(keyLine);
    }
    return sections;
}

// printf placeholders in order: %, flags, width, precision, length, conversion.
std::vector<std::string> placeholders(const std::string& text)
{
    std::vector<std::string> found;
    // Each '%' is tried as the start of a placeholder. "0x%04x/0x%04x" gives two entries "%04x":
    // the 0 is read as a flag, the 4 as the width and the x as the conversion.
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        size_t end = at + 1;
        // A space counts as a flag. A percent sign followed by a space and one of the conversion
        // letters, as in "5% discount", is therefore counted as the placeholder "% d".
        while (end < text.size() && std::string("-+ #0").find(text[end]) != std::string::npos)
            ++end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end < text.size() && text[end] == '.') {
            ++end;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
        }
        while (end < text.size() && (text[end] == 'l' || text[end] == 'h'))
            ++end;
        // A sequence that does not end in one of these conversions is not recorded, and the search
        // goes on from the character after its '%'.
        if (end < text.size() && std::string("sdiuxXc%").find(text[end]) != std::string::npos) {
            found.push_back(text.substr(at, end - at + 1));
            // Moving to the conversion character makes "%%" one placeholder. Otherwise its second
            // '%' would be tried as the start of another.
            at = end;
        }
    }
    return found;
}

// Counts occurrences that do not overlap. The part must not be empty, because the search would
// then find the same position again without end.
size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(LanguageTable, IsUtf8WithLineFeedsOnly)
{
    // ISO 8859-1 maps each byte to the character of the same value, so the embedded bytes pass
    // through a wxString without being decoded as UTF-8.
    const std::string bytes = resourceBytes(
        wxString(reinterpret_cast<const char*>(embeddedFiles[1].data), wxConvISO8859_1, embeddedFiles[1].size));
    // The table is picked by its position among the embedded files. The name check makes a change
    // in their order fail here with a clear message.
    ASSERT_STREQ(embeddedFiles[1].name, "language.txt");
    // This has to stop the test, since back() below is undefined for an empty string.
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0) << "no byte-order mark";
    // The table is split at line feeds only, so a carriage return would become the last character
    // of a code or text.
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(bytes.find("\n\n\n"), std::string::npos) << "one empty line between sections";
    EXPECT_EQ(utf8(getResource("language.txt")), bytes) << "decodes as UTF-8 without loss";
}

// Comparing whole key lists catches a missing, extra, repeated or misplaced key in one check. The
// order of the sections is checked too, because translate falls through to later sections and the
// order decides which language stands in.
TEST(LanguageTable, HoldsEveryKeyInEveryLanguageInOneOrder)
{
    const std::vector<Section> sections = shippedSections();
    // The loop below indexes kCodes, which has seven entries, by section number, so a different
    // count must end the test here.
    ASSERT_EQ(sections.size(), 7u);
    const std::vector<std::string> expected(std::begin(kTableKeys), std::end(kTableKeys));
    ASSERT_EQ(expected.size(), 143u);
    for (size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(kCodes[i]);
        EXPECT_EQ(sections[i].code, kCodes[i]);
        std::vector<std::string> keys;
        for (const KeyLine& line : sections[i].lines)
            keys.push_back(line.key);
        EXPECT_EQ(keys, expected);
    }
}

TEST(LanguageTable, TextsKeepTheEnglishPlaceholdersAndLineBreaks)
{
    const std::vector<Section> sections = shippedSections();
    ASSERT_EQ(sections.size(), 7u);
    const Section& english = sections[0];
    for (size_t s = 1; s < sections.size(); ++s) {
        // Lines are paired by index and not by key. Equal sizes keep the index in range, and the
        // pairs match because the sections hold their keys in one order.
        ASSERT_EQ(sections[s].lines.size(), english.lines.size());
        for (size_t i = 0; i < english.lines.size(); ++i) {
            const std::string& en = english.lines[i].text;
            const std::string& text = sections[s].lines[i].text;
            SCOPED_TRACE(sections[s].code + " " + sections[s].lines[i].key);
            // Number, kind and order must all agree. A "%s" where English has "%d" would make a
            // printf-style call read its argument as the wrong type.
            EXPECT_EQ(placeholders(text), placeholders(en));
            // The search is for a backslash followed by the letter n: shippedSections does not
            // decode the texts, so they hold no real line feeds.
            EXPECT_EQ(countOf(text, "\\n"), countOf(en, "\\n"));
            EXPECT_EQ(countOf(text, "\\t"), countOf(en, "\\t"));
            // Only the presence of an underscore is compared, as in "_Close" or "C_opy to
            // Clipboard". Its place and count may differ between languages.
            EXPECT_EQ(countOf(text, "_") > 0, countOf(en, "_") > 0) << "keyboard mnemonic";
        }
    }
    // Unlike the loop above, this one takes in the English section as well.
    for (const Section& section : sections) {
        for (const KeyLine& line : section.lines) {
            SCOPED_TRACE(section.code + " " + line.key);
            EXPECT_FALSE(line.text.empty());
            for (const char* code : kCodes)
                EXPECT_EQ(line.text.find(code), std::string::npos) << "a text holds a language code";
        }
    }
}

TEST(LanguageTable, OtherLanguagesAreTranslated)
{
    const std::vector<Section> sections = shippedSections();
    ASSERT_EQ(sections.size(), 7u);
    for (size_t s = 1; s < sections.size(); ++s) {
        size_t same = 0;
        // The comparison adds 1 for each text identical to the English one and 0 otherwise, so up
        // to nine of the 143 may match.
        for (size_t i = 0; i < sections[0].lines.size(); ++i)
            same += sections[s].lines[i].text == sections[0].lines[i].text;
        // A few words are the same in many languages ("OK", "Ping", "Hubs").
        EXPECT_LT(same, 10u) << sections[s].code;
    }
}

// ------------------------------------------------------------ the process table

class LanguageProcess : public ::testing::Test {
protected:
    // The free setLanguage changes the table shared by the whole process, so the choice would leak
    // into later tests. TearDown also runs after a failed ASSERT.
    void TearDown() override { setLanguage(wxString()); }
};

TEST_F(LanguageProcess, EveryKeyHasItsOwnTextInEveryLanguage)
{
    for (const char* code : kCodes) {
        setLanguage(code);
        std::set<std::string> seen;
        for (const char* key : kTableKeys) {
            SCOPED_TRACE(std::string(code) + " " + key);
            const std::string text = utf8(translate(key));
            // translate returns the key only when neither this section nor a later one has it, so
            // equality with the key means there is no text to show at all.
            EXPECT_NE(text, key);
            EXPECT_FALSE(text.empty());
        }
    }
}

// The text is what translate returns, before any placeholder is filled in.
struct EnglishCase {
    const char* key;
    const char* text;
};

// Line breaks appear here as real line feeds because translate decodes backslash-n. The column
// headings keep a literal backslash-t, which translate leaves alone. The strings are compared
// exactly, so a changed English text in the table needs the same change here.
const EnglishCase kEnglish[] = {
    {"TREE_ROOT_LABEL", "USB Hubs"},
    {"IGNORE_DEVICE_QUESTION", "Ignore all devices with VendorId/ProductId of 0x%04x/0x%04x on this server?"},
    {"SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION",
     "Ignore all devices with VendorId/ProductId of 0x%04x/0x%04x?\n\nOR\n\nJust this device (qualified by serial "
     "%s)?"},
    {"ERROR_USING_DEVICE", "There was a error using this device.\n%s"},
    {"NOT_AUTHORIZED", "You are not authorized to access this device."},
    {"UNAUTHORIZED_AUTO_USE_HUB_DEVICE",
     "Note, you are auto-using hub '%s' but you are not authorized to use attached device '%s'"},
    {"QUIT_WHILE_USING_MSG", "You are currently using USB devices.\n\nAre you sure you want to quit?"},
    {"INSTALL_SERVICE_BUSY_USING_MSG", "You must stop using all USB devices before installing the client as a service"},
    {"LOG_REDIRECTED_MSG", "This log has been redirected to %s"},
    {"LOGFILE_OPEN_ERROR_MSG", "The log file %s cannot be opened (%s)"},
    {"CLIENT_UPDATE_AVAILABLE", "A client update is available at %s"},
    {"SERVICE_INSTALL_SUCCESS",
     "%s service installed and started successfully. Run the client again to control the service"},
    {"SUCCESS_REMOVE_SERVICE", "Successfully removed the %s service"},
    {"LATENCY_NSEC_AGO", "%d sec ago"},
    {"IN_USE_BY_AT", "(In use by %s at %s)"},
    {"MANAGE_IGNORES_COLUMN_HEADINGS", "Vendor Id\\tProduct Id\\tSerial Number"},
    {"KICK_DEVICE_USER_QUESTION", "Are you sure you want to disconnect %s from %s?"},
    {"GET_SSL_PASSWORD", "Enter the SSL certificate password:"},
    {"AUTO_USE_DEVICES_ON_HUB_MENU_ITEM", "Auto-Use all on this Hub"},
    {"SETTINGS_MENU_ITEM", "Advanced Settings..."},
    {"CLOSE_BUTTON_LABEL", "_Close"},
    {"COPY_TO_CLIPBOARD_BUTTON_LABEL", "C_opy to Clipboard"},
    {"SAVE_PASSWORD_LABEL", "Remember"},
    {"SERVER_PROPERTIES_SERVER_NET_INT_LABEL", "INTERFACE :"},
    {"LATENCY_GRAPH_TITLE", "Latency (Low & Consistent is best)"},
    {"SHOW_MENU_ITEM", "Show"},
    {"EXIT_MENU_ITEM", "Exit"},
};

// An empty code makes translate use the first section, which is the English one, so both codes
// must give the same texts.
TEST_F(LanguageProcess, EnglishTextsAreTheProgramsOwn)
{
    for (const char* code : {"EN-US", ""}) {
        setLanguage(code);
        for (const EnglishCase& c : kEnglish)
            EXPECT_EQ(utf8(translate(c.key)), c.text) << "'" << code << "' " << c.key;
    }
}

TEST_F(LanguageProcess, ShippedTextsFollowTheLookupRules)
{
    setLanguage("ZH-CN");
    const std::string chinese = utf8(translate("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"));
    EXPECT_NE(chinese.find("\n\n"), std::string::npos);
    EXPECT_NE(chinese.find("0x%04x/0x%04x"), std::string::npos);
    // FR-FR is the section right after ZH-CN. Had the Chinese section lacked this key, translate
    // would have fallen through to the French text and the two would be equal.
    setLanguage("FR-FR");
    EXPECT_NE(chinese, utf8(translate("SERIAL_QUALIFY_IGNORE_DEVICE_QUESTION"))) << "Chinese has its own text";

    setLanguage("RU-RU");
    const std::string russian = utf8(translate("GET_HUB_TO_ADD"));
    // Must stop the test on an empty text, because back() and the size minus one below need at
    // least one character.
    ASSERT_FALSE(russian.empty());
    EXPECT_EQ(russian.back(), ' ') << "translate keeps a trailing space";
    // translateXrc trims what translate keeps, so the expected label is the text without its last
    // character. This holds while the Russian text has exactly one outer space and nothing that is
    // escaped for XML or decoded as a line break.
    EXPECT_EQ(utf8(translateXrc("<label>GET_HUB_TO_ADD</label>")),
              "<label>" + russian.substr(0, russian.size() - 1) + "</label>");

    // ES-AR is the last section, so a miss there has no later section to fall back on.
    setLanguage("ES-AR");
    EXPECT_EQ(utf8(translate("NO_SUCH_KEY_ANYWHERE")), "NO_SUCH_KEY_ANYWHERE");
    setLanguage("XX-XX");
    for (const char* key : kTableKeys)
        EXPECT_EQ(utf8(translate(key)), key);

    // With no language the two functions part ways: translate reads the first section, while
    // translateXrc leaves the layout as it is.
    setLanguage(wxString());
    EXPECT_EQ(utf8(translate("TREE_ROOT_LABEL")), "USB Hubs");
    EXPECT_EQ(utf8(translateXrc("<label>TREE_ROOT_LABEL</label>")), "<label>TREE_ROOT_LABEL</label>");

    // The shipped table also holds USE_DEVICES_ON_HUB_MENU_ITEM, which is the tail of this key.
    // Replacing the tail alone would leave "AUTO_" in the label.
    setLanguage("EN-US");
    EXPECT_EQ(utf8(translateXrc("<label>AUTO_USE_DEVICES_ON_HUB_MENU_ITEM</label>")),
              "<label>Auto-Use all on this Hub</label>");
}

// ------------------------------------------------------------ keys the program uses

const char* const kProductFolders[] = {"foundation", "payloads", "core", "app", "service", "gui", "admin", "platform"};

// Line breaks count as spaces, so a call spread over several lines is still recognised. The cast
// is needed because isspace is undefined for negative char values. At the end of the text the
// result is its size, which callers must check before indexing.
size_t skipSpaces(const std::string& text, size_t at)
{
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// The key of a call translate("KEY"), translate(wxS("KEY")) and the like that
// starts at the given position; empty when there is none.
std::string keyOfCall(const std::string& text, size_t at)
{
    at = skipSpaces(text, at);
    if (at >= text.size() || text[at] != '(')
        return std::string();
    at = skipSpaces(text, at + 1);
    // Only one wrapper is peeled off. After a second one the next character is not a quote, and
    // the call yields no key.
    for (const char* wrapper : {"wxString", "wxS", "wxT", "_T"}) {
        const std::string w(wrapper);
        if (text.compare(at, w.size(), w) == 0) {
            const size_t open = skipSpaces(text, at + w.size());
            // The name counts as a wrapper only if an opening parenthesis follows. A longer
            // identifier that merely begins with wxT is left where it is and fails the quote test
            // below.
            if (open < text.size() && text[open] == '(') {
                at = skipSpaces(text, open + 1);
                break;
            }
        }
    }
    // Skips the prefix of a wide literal such as L"EXIT_MENU_ITEM".
    if (at < text.size() && text[at] == 'L')
        ++at;
    if (at >= text.size() || text[at] != '"')
        return std::string();
    const size_t start = ++at;
    if (at >= text.size() || !isUpper(text[at]))
        return std::string();
    while (at < text.size() && isKeyChar(text[at]))
        ++at;
    // The closing quote must come straight after the key characters. A literal such as "Exit now"
    // stops at the x and is dropped, so ordinary text is not taken for a key.
    if (at >= text.size() || text[at] != '"')
        return std::string();
    return text.substr(start, at - start);
}

bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Language keys handed to translate() as literals anywhere in the product's code.
std::set<std::string> keysInCode()
{
    const std::string word = "translate";
    std::set<std::string> keys;
    for (const char* folder : kProductFolders) {
        const std::filesystem::path root(testing_support::sourcePath(folder));
        // A folder that does not exist adds no keys and does not fail the test.
        if (!std::filesystem::is_directory(root))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            const std::string text = content.str();
            // This is a text search, not a parse: a call quoted in a comment counts as well, and a
            // key passed in a variable is not seen.
            for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
                const bool wordStart = at == 0 || !isIdentifierChar(text[at - 1]);
                const size_t end = at + word.size();
                // The word must end here, so translateXrc does not match. A member call such as
                // table.translate does, since a dot is no identifier character.
                const bool wordEnd = end >= text.size() || !isIdentifierChar(text[end]);
                const std::string key = (wordStart && wordEnd) ? keyOfCall(text, end) : std::string();
                if (!key.empty())
                    keys.insert(key);
            }
        }
    }
    return keys;
}

// Element texts of the window layout that are language keys (upper-case words
// joined by underscores).
bool isLayoutKey(const std::string& text)
{
    // A leading letter is required, so a label like "_Close" is no key. A trailing or doubled
    // underscore is ruled out as well.
    if (text.empty() || !isUpper(text[0]) || text.back() == '_' || text.find("__") != std::string::npos)
        return false;
    for (char c : text) {
        if (!isKeyChar(c))
            return false;
    }
    // A single upper-case word such as "OK" or "USB" is ordinary label text; at least one
    // underscore is needed to count as a key.
    return text.find('_') != std::string::npos;
}

// Siblings are walked in the loop and children by recursion, so the depth of the calls follows the
// nesting of the layout. A null node, as passed for an element without children, ends the loop at
// once.
void collectLayoutKeys(const wxXmlNode* node, std::set<std::string>& keys)
{
    for (; node; node = node->GetNext()) {
        if (node->GetType() == wxXML_TEXT_NODE) {
            // Stripping removes the indentation around an element's text. What remains must be a
            // key as a whole; a key next to other words is not collected.
            const std::string text = utf8(node->GetContent().Strip(wxString::both));
            if (isLayoutKey(text))
                keys.insert(text);
        }
        collectLayoutKeys(node->GetChildren(), keys);
    }
}

std::set<std::string> keysInLayout()
{
    const std::string bytes = resourceBytes(getResource("UserInterface.xrc"));
    // The stream reads from the string's memory without copying it, so bytes has to live until the
    // document is loaded.
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxXmlDocument layout;
    if (!layout.Load(stream, "UTF-8")) {
        ADD_FAILURE() << "the window layout does not parse";
        // The failure is already recorded. The empty set lets the caller go on and check the keys
        // found in the code.
        return {};
    }
    std::set<std::string> keys;
    collectLayoutKeys(layout.GetRoot(), keys);
    return keys;
}

TEST_F(LanguageProcess, EveryKeyTheProgramUsesIsInEveryLanguage)
{
    std::set<std::string> used = keysInCode();
    const std::set<std::string> layout = keysInLayout();
    used.insert(layout.begin(), layout.end());
    const Language table(getResource("language.txt"));
    const std::vector<Section> sections = shippedSections();
    ASSERT_EQ(sections.size(), 7u);
    for (const Section& section : sections) {
        // Each section is checked against its own keys and not through translate, whose search in
        // later sections would hide a gap in an earlier language.
        std::set<std::string> present;
        for (const KeyLine& line : section.lines)
            present.insert(line.key);
        for (const std::string& key : used)
            EXPECT_EQ(present.count(key), 1u) << key << " has no " << section.code << " text";
    }
}

// ------------------------------------------------------------ the layout in memory

std::string memoryFile(const char* name)
{
    wxFileSystem fs;
    // OpenFile passes ownership to the caller, while the stream obtained from the file stays with
    // it. A missing file and an empty one both give an empty string, so callers have to check for
    // that.
    std::unique_ptr<wxFSFile> file(fs.OpenFile(wxString("memory:") + name));
    if (!file)
        return std::string();
    wxInputStream* in = file->GetStream();
    std::string bytes;
    char buffer[4096];
    while (in && !in->Eof()) {
        in->Read(buffer, sizeof buffer);
        // Read may deliver less than a full buffer, so only the bytes it reports are appended.
        // Stopping at zero prevents an endless loop on a stream that never signals its end.
        const size_t got = in->LastRead();
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

TEST_F(LanguageProcess, LoadUserInterfaceStoresTheTranslatedLayoutAndTheIcon)
{
    // The capture must exist before the first load so that messages from both rounds are recorded.
    testing_support::LogCapture log;
    // Two languages in one process make the second load replace a file already stored. If the
    // first layout stayed in memory, the comparison in the Russian round would fail.
    for (const char* code : {"ZH-CN", "RU-RU"}) {
        SCOPED_TRACE(code);
        setLanguage(code);
        loadUserInterface();
        const std::string stored = memoryFile("UserInterface.xrc");
        ASSERT_FALSE(stored.empty());
        const wxString decoded = wxString::FromUTF8(stored.data(), stored.size());
        ASSERT_FALSE(decoded.empty()) << "valid UTF-8";
        const std::string layout = resourceBytes(getResource("UserInterface.xrc"));
        // The expected layout is built with the language set above, so it has to be computed
        // before that language changes. It is compared byte for byte.
        EXPECT_EQ(stored, utf8(translateXrc(wxString::FromUTF8(layout.data(), layout.size()))));
        wxMemoryInputStream stream(stored.data(), stored.size());
        wxXmlDocument document;
        // The translated texts must not break the XML, which depends on the escaping done by
        // translateXrc.
        EXPECT_TRUE(document.Load(stream, "UTF-8"));
        EXPECT_EQ(memoryFile("usb.png"), resourceBytes(getResource("usb.png")));
    }
    // In wxWidgets a smaller level is more severe, so a level above wxLOG_Warning means that no
    // error or warning was logged.
    for (const auto& record : log.records())
        EXPECT_GT(record.level, static_cast<unsigned>(wxLOG_Warning)) << record.text << " (a second load is quiet)";
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set names the language,
// by its language part; a locale of another language, or none, names none.
TEST(LanguageOfLocale, FirstSetVariableNamesTheLanguage)
{
    // A null pointer stands for a variable that is not set.
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* code;
    };
    // An empty value counts as not set, so the Russian case falls through to LANG. A set value of
    // no known language still decides: POSIX in LC_ALL yields no code although LANG is English.
    // The territory is ignored, so de_AT gives DE-DE, but the language part must match in full,
    // and "english" is not taken for en.
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "EN-US"},
        {nullptr, nullptr, "en_GB", "EN-US"},
        {nullptr, "de_AT.UTF-8", "en_US.UTF-8", "DE-DE"},
        {"fr_CA.UTF-8@euro", "de_DE", "en_US", "FR-FR"},
        {"", "", "ru_RU.UTF-8", "RU-RU"},
        {nullptr, nullptr, "zh_TW.UTF-8", "ZH-CN"},
        {nullptr, nullptr, "it", "IT-IT"},
        {nullptr, nullptr, "es_MX.UTF-8", "ES-AR"},
        {nullptr, nullptr, "C.UTF-8", ""},
        {"POSIX", nullptr, "en_US.UTF-8", ""},
        {nullptr, nullptr, "pt_BR.UTF-8", ""},
        {nullptr, nullptr, "english", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Null pointers are shown as a dash, because building a std::string from one is undefined.
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        EXPECT_EQ(languageOfLocale(c.lcAll, c.lcMessages, c.lang), c.code);
    }
}

} // namespace
