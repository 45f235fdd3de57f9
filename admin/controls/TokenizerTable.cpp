/*
 * Hands out raw tokenizer pointers as handles and looks each one up in the map before use. A
 * handle is only compared as a key until live() has found its entry, so an unknown pointer is not
 * dereferenced. remove() marks and empties an entry but leaves it in the map.
 */
#include "admin/controls/TokenizerTable.h"

#include "admin/controls/ScriptText.h"

#include <stdexcept>

wxStringTokenizer* TokenizerTable::create(const std::string& text, const std::string& delimiters)
{
    // Deleted tokenizers count here too, since their entries stay: the limit is on tokenizers
    // made, not on live ones.
    if (entries.size() >= kMaxTokenizers)
        throw std::length_error("StringTokenizer: this dialog has made too many string tokenizers");
    script::HeldBytes held(script_text::wxStringBytes(text.size()));
    auto tokenizer = std::make_unique<wxStringTokenizer>(script_text::fromUtf8(text), script_text::fromUtf8(delimiters),
                                                         wxTOKEN_DEFAULT);
    // Taken before the move below leaves tokenizer null.
    wxStringTokenizer* handle = tokenizer.get();
    entries[handle] = Entry{std::move(tokenizer), true, std::move(held)};
    return handle;
}

bool TokenizerTable::hasMoreTokens(wxStringTokenizer* tokenizer) const
{
    return live(tokenizer).HasMoreTokens();
}

wxString TokenizerTable::nextToken(wxStringTokenizer* tokenizer)
{
    return live(tokenizer).GetNextToken();
}

void TokenizerTable::remove(wxStringTokenizer* tokenizer)
{
    if (!tokenizer)
        return;
    // Called only for its throw on a deleted or unknown handle.
    live(tokenizer);
    Entry& entry = entries.at(tokenizer);
    entry.live = false;
    // The text goes; the object stays so that its address is not reused.
    entry.tokenizer->SetString(wxString(), " ", wxTOKEN_DEFAULT);
    // Gives back the bytes counted for the text.
    entry.text = script::HeldBytes();
}

size_t TokenizerTable::liveCount() const
{
    size_t count = 0;
    for (const auto& [handle, entry] : entries)
        count += entry.live ? 1 : 0;
    return count;
}

wxStringTokenizer& TokenizerTable::live(wxStringTokenizer* tokenizer) const
{
    if (!tokenizer)
        throw std::runtime_error("Attempted to dereference null Boxed_Value");
    auto found = entries.find(tokenizer);
    if (found == entries.end() || !found->second.live)
        throw std::runtime_error("The string tokenizer was already deleted");
    return *found->second.tokenizer;
}
