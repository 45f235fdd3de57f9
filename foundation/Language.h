#pragma once
// User-interface texts by language key ("TREE_ROOT_LABEL") in the current
// language. The texts of every language stand in one table ("language.txt"):
// one section per language, opened by a line holding only the language code
// and closed by an empty line; each key line is the key, tabs, optional
// spaces, "=" and the text, where backslash-n stands for a line break.
// Log records, pipe replies and command-line output are never translated.

#include <wx/string.h>

#include <map>
#include <mutex>
#include <string>

class Application;

class Language {
public:
    explicit Language(const wxString& table);
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    // The one table of the process, decoded from the embedded "language.txt"
    // on first use.
    static Language& process();

    // Any text is accepted; a code that no section carries makes translate
    // answer every key with the key itself.
    void setLanguage(const wxString& code);
    wxString currentLanguage() const;

    // The key's text in the current language with its line breaks; a key the
    // current section lacks is looked up in the sections after it; the key
    // itself when nothing is found. With no language set: the first section.
    wxString translate(const wxString& key) const;

    // The layout with every key of the current section replaced by its text
    // (trimmed, escaped for XML). Only whole keys are replaced, so a key that
    // is part of a longer key, or of a text already put in, stays as it is.
    wxString translateXrc(const wxString& layout) const;

private:
    using Texts = std::map<std::wstring, std::wstring>;

    std::wstring code() const;
    std::size_t searchStart(const std::wstring& code) const;
    Texts sectionTexts(const std::wstring& code) const;

    const std::wstring languageText;
    mutable std::mutex codeLock;
    std::wstring currentCode;
};

// The language code ("EN-US") that a locale's name ("en_GB.UTF-8") asks for,
// from the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty
// (any may be null); empty when that locale is none of the seven languages
// ("C", "POSIX", another language) or none is set.
wxString languageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The same from this process's environment.
wxString languageOfEnvironment();
// The language of a program whose command line names none: the one stored
// in the application's configuration, else the one the locale asks for,
// else the configuration's default.
wxString storedOrLocaleLanguage(Application& application);

// The process-wide table (Language::process()).
void setLanguage(const wxString& code);
wxString translate(const wxString& key);
wxString translateXrc(const wxString& layout);
