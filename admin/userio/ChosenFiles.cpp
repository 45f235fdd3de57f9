/*
 * Reduces each path to one canonical spelling before it is stored or looked up, so a script's path
 * matches a pick by plain string equality, with reading and saving kept in separate sets.
 */
#include "admin/userio/ChosenFiles.h"

#include "admin/controls/ScriptText.h"

#include <filesystem>

void ChosenFiles::remember(Use use, const wxString& path)
{
    const std::string form = canonical(script_text::toUtf8(path));
    if (!form.empty())
        chosenFor(use).insert(form);
}

std::string ChosenFiles::permitted(Use use, const std::string& path) const
{
    // Through the strict decoding the script's other paths take: what does
    // not decode names nothing.
    const std::string form = canonical(script_text::toUtf8(script_text::fromUtf8(path)));
    if (form.empty() || chosenFor(use).count(form) == 0)
        return std::string();
    return form;
}

std::string ChosenFiles::canonical(const std::string& path)
{
    const std::filesystem::path given(path);
    if (path.empty() || !given.is_absolute())
        return std::string();
    std::string form = given.lexically_normal().generic_string();
    // lexically_normal keeps a final slash, and "/tmp/a/" would then not match "/tmp/a". A lone
    // "/" stays as it is.
    while (form.size() > 1 && form.back() == '/')
        form.pop_back();
    return form;
}
