#pragma once
// The string tokenizers a script makes. The table owns them and frees them
// with the dialog's script interface, so a tokenizer the script never
// deletes does not outlive the dialog. A deleted tokenizer keeps its place
// (emptied) for the table's life, so its address is never handed out again
// and a handle kept after the delete is recognised: using it raises a
// script error instead of reaching freed memory or another tokenizer. The
// table holds a bounded number of them, and each one's text counts against
// the memory budget of the engine that made it for as long as it lives.

#include "script/value/Memory.h"

#include <wx/tokenzr.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

class TokenizerTable {
public:
    static constexpr size_t kMaxTokenizers = 65536;

    // text, delimiters: UTF-8. Raises a script error once the table is full.
    wxStringTokenizer* create(const std::string& text, const std::string& delimiters);
    bool hasMoreTokens(wxStringTokenizer* tokenizer) const;
    wxString nextToken(wxStringTokenizer* tokenizer);
    // A null tokenizer is ignored; a deleted one raises a script error.
    void remove(wxStringTokenizer* tokenizer);

    size_t liveCount() const;

private:
    struct Entry {
        std::unique_ptr<wxStringTokenizer> tokenizer;
        bool live = true;
        script::HeldBytes text;
    };
    wxStringTokenizer& live(wxStringTokenizer* tokenizer) const;

    std::map<const wxStringTokenizer*, Entry> entries;
};
