#pragma once
// tinyxml2's printer writing straight into the wide text that a report is
// handed on as, with its room reserved up front. A report of hundreds of
// devices is one long text: printing its UTF-8 first and converting that
// afterwards took a second buffer of it, the converter's temporary and a
// copy, and the printer's own buffer would grow it by copying again and
// again. tinyxml2 hands over pieces of a few characters each, so their bytes
// are gathered in a small stage, widened a stageful at a time (a long run
// widens many characters a step, a piece of three does not) and appended.
//
// tinyxml2 hands the printer whole UTF-8 characters in every piece (it cuts
// a value only at the ASCII characters it escapes), and the stage is
// converted only between pieces, so it holds whole characters. A stage
// that is not UTF-8 makes the whole text empty, as the toolkit's
// conversion of the whole document does.

#include <wx/string.h>

#include <tinyxml2.h>

#include <array>
#include <cstddef>

class StringXmlPrinter : public tinyxml2::XMLPrinter {
public:
    // Not compact: elements on lines of their own, as the printer's own
    // non-compact output. `reserve` counts characters.
    explicit StringXmlPrinter(size_t reserve);

    // The printed document, given away without a copy: once, when it is
    // whole.
    wxString take();

protected:
    void Print(const char* format, ...) override;
    void Write(const char* data, size_t size) override;
    void Putc(char ch) override;

private:
    // Converts whole characters and appends them.
    void convert(const char* utf8, size_t size);
    void appendDecoded(const char* utf8, size_t size);
    void flush();

    static constexpr size_t kStageRoom = 2048;
    std::array<char, kStageRoom> stage;
    size_t staged = 0;
    std::array<wchar_t, kStageRoom> widened;
    wxString out;
    bool malformed = false;
};
