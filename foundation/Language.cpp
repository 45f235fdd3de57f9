/*
 * Looks up interface texts in one string that holds the whole language table, and chooses a
 * language from the stored setting or the locale. A single key is searched in place, from the
 * current section's header onwards, while a layout is translated in one pass against a map built
 * from the current section alone. The table is constant after construction, so the mutex guards
 * just the language code, and each lookup works on its own copy of that code. The free functions
 * for setting and translating forward to the one process-wide table.
 */
#include "foundation/Language.h"

#include "contract/Application.h"
#include "foundation/Resources.h"

#include <cstdlib>
#include <set>
#include <utility>

namespace {

// Lower-case letters end a key, so "wxID_OK" in a layout is read as "wx" followed by the candidate
// key "ID_OK".
bool isKeyChar(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}

bool isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

std::wstring trimmed(const std::wstring& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// There is no escape for the backslash itself: a backslash before any other character, or at the
// very end, is copied as it stands.
std::wstring withLineBreaks(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'n') {
            out.push_back(L'\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Texts go into XML element content (and possibly attribute values): the
// markup characters must not reach the parser as markup.
void appendEscaped(std::wstring& out, const std::wstring& text)
{
    for (wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        default:
            out.push_back(c);
            break;
        }
    }
}

} // namespace

Language::Language(const wxString& table) : languageText(table.ToStdWstring()) { }

Language& Language::process()
{
    // Built by the first caller; later calls get the same object, and the language initialises a
    // local static once even when threads race here.
    static Language instance(getResource("language.txt"));
    return instance;
}

void Language::setLanguage(const wxString& code)
{
    std::lock_guard<std::mutex> lock(codeLock);
    currentCode = code.ToStdWstring();
}

wxString Language::currentLanguage() const
{
    return wxString(code());
}

// Returns a copy so that the lock is not held during a search; a language change made meanwhile
// takes effect with the next lookup.
std::wstring Language::code() const
{
    std::lock_guard<std::mutex> lock(codeLock);
    return currentCode;
}

// Where the key search begins: the current section's header line, so that a
// code matches only a whole header (never part of a key or of another code).
std::size_t Language::searchStart(const std::wstring& code) const
{
    // With no code set the search starts at the top of the table, where the first section stands.
    if (code.empty())
        return 0;
    const std::wstring header = code + L"\n";
    // A header on the very first line has no line break before it, so the search below would miss
    // it.
    if (languageText.compare(0, header.size(), header) == 0)
        return 0;
    // The result is the position of the line break before the header, or npos when no section has
    // this code.
    return languageText.find(L"\n" + header);
}

wxString Language::translate(const wxString& key) const
{
    const std::wstring wanted = key.ToStdWstring();
    if (wanted.empty())
        return key;
    const std::size_t start = searchStart(code());
    if (start == std::wstring::npos)
        return key;
    // The line break and the tab pin both ends of the key: "TREE" does not match the line of
    // "TREE_ROOT_LABEL". The search has no end limit, which is how it runs on into later sections.
    const std::size_t found = languageText.find(L"\n" + wanted + L"\t", start);
    if (found == std::wstring::npos)
        return key;
    const std::size_t lineStart = found + 1;
    const std::size_t lineEnd = languageText.find(L'\n', lineStart);
    if (lineEnd == std::wstring::npos)
        return key;
    // The "=" must be on the key's own line: a line without one would
    // otherwise hand out the next line's text.
    const std::size_t equals = languageText.find(L'=', lineStart + wanted.size());
    if (equals == std::wstring::npos || equals > lineEnd)
        return key;
    // Blanks around the text are kept here, whereas sectionTexts trims them.
    return wxString(withLineBreaks(languageText.substr(equals + 1, lineEnd - equals - 1)));
}

Language::Texts Language::sectionTexts(const std::wstring& code) const
{
    Texts texts;
    bool inSection = false;
    std::size_t lineStart = 0;
    // A start equal to the size is still valid for substr and gives an empty last line; after it
    // the start is one past the size and the loop ends.
    while (lineStart <= languageText.size()) {
        std::size_t lineEnd = languageText.find(L'\n', lineStart);
        if (lineEnd == std::wstring::npos)
            lineEnd = languageText.size();
        const std::wstring line = languageText.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!inSection) {
            inSection = (line == code);
            continue;
        }
        const std::size_t equals = line.find(L'=');
        // Any line without "=" closes the section, not just an empty one.
        if (equals == std::wstring::npos)
            break;
        // The first line of a key wins, as a second one would find nothing
        // left to replace.
        texts.emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    return texts;
}

wxString Language::translateXrc(const wxString& layout) const
{
    const Texts texts = sectionTexts(code());
    if (texts.empty())
        return layout;
    const std::wstring in = layout.ToStdWstring();
    std::wstring out;
    // The extra half is room for texts longer than their keys; the string still grows if that is
    // too little.
    out.reserve(in.size() + in.size() / 2);
    std::size_t i = 0;
    while (i < in.size()) {
        if (!isKeyChar(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        std::size_t end = i;
        // The longest run of key characters is taken before the lookup, so a key inside a longer
        // run is never matched by itself.
        while (end < in.size() && isKeyChar(in[end]))
            ++end;
        const std::wstring token = in.substr(i, end - i);
        const Texts::const_iterator text = texts.find(token);
        if (text == texts.end())
            out += token;
        else
            appendEscaped(out, text->second);
        i = end;
    }
    return wxString(out);
}

wxString languageOfLocale(const char* lcAll, const char* lcMessages, const char* lang)
{
    // By the language part alone: a person reading British English or
    // Mexican Spanish reads these texts better than the default.
    static const std::pair<const char*, const char*> kByLanguage[] = {
        {"en", "EN-US"}, {"zh", "ZH-CN"}, {"fr", "FR-FR"}, {"ru", "RU-RU"},
        {"de", "DE-DE"}, {"it", "IT-IT"}, {"es", "ES-AR"},
    };
    const char* chosen = nullptr;
    // The first name that is set decides alone: with LC_ALL "C" and LANG "fr_FR" the result is
    // empty, not French.
    for (const char* name : {lcAll, lcMessages, lang}) {
        if (name && *name) {
            chosen = name;
            break;
        }
    }
    if (!chosen)
        return wxString();
    const std::string locale(chosen);
    // "en_GB.UTF-8" is cut to "en"; a name with none of these separators, such as "C", is kept
    // whole because the search then gives npos.
    const std::string part = locale.substr(0, locale.find_first_of("_.@"));
    for (const auto& row : kByLanguage) {
        if (part == row.first)
            return row.second;
    }
    return wxString();
}

wxString languageOfEnvironment()
{
    return languageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

wxString storedOrLocaleLanguage(Application& application)
{
    wxString stored;
    if (application.configReadString(cfg::Language.path, &stored) && !stored.empty())
        return stored;
    const wxString fromLocale = languageOfEnvironment();
    return fromLocale.empty() ? wxString(cfg::Language.def) : fromLocale;
}

void setLanguage(const wxString& code)
{
    Language::process().setLanguage(code);
}

wxString translate(const wxString& key)
{
    return Language::process().translate(key);
}

wxString translateXrc(const wxString& layout)
{
    return Language::process().translateXrc(layout);
}
