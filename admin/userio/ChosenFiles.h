#pragma once
// The files the user chose in one administration dialog's pickers: the
// script may read only a file picked for opening, and append to or delete
// only one picked for saving. Paths are kept and compared in canonical form
// (absolute, no "." or ".." parts, no doubled or trailing slash), so that a
// script cannot reach another file by spelling a chosen one differently;
// links are not resolved here: the file functions refuse any path that
// passes through one.

#include <wx/string.h>

#include <set>
#include <string>

class ChosenFiles {
public:
    enum class Use { Read, Write };

    void remember(Use use, const wxString& path);
    // The canonical form of the path when the user chose it for this use,
    // else "" (path: UTF-8, as the script holds it).
    std::string permitted(Use use, const std::string& path) const;

    // "" for an empty or relative path.
    static std::string canonical(const std::string& path);

private:
    std::set<std::string>& chosenFor(Use use) { return use == Use::Read ? forReading : forWriting; }
    const std::set<std::string>& chosenFor(Use use) const { return use == Use::Read ? forReading : forWriting; }

    std::set<std::string> forReading;
    std::set<std::string> forWriting;
};
