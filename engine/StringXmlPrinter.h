#pragma once
// tinyxml2's printer writing straight into the UTF-8 text that a report is
// handed on as, with its room reserved up front: the printer's own buffer
// would grow it by copying again and again, and a report of hundreds of
// devices is one long text that the pipe sends as it is.
//
// The document is handed on only when it is well-formed UTF-8 throughout;
// anything else is put through the toolkit's decoder and the strict
// encoder, as a wide text on its way to the pipe would be, so that a value
// that is not UTF-8 empties the whole text.

#include <tinyxml2.h>

#include <cstddef>
#include <string>

class StringXmlPrinter : public tinyxml2::XMLPrinter {
public:
    // Not compact: elements on lines of their own, as the printer's own
    // non-compact output. `reserve` counts bytes.
    explicit StringXmlPrinter(size_t reserve);

    // The printed document, given away without a copy: once, when it is
    // whole.
    std::string take();

protected:
    void Print(const char* format, ...) override;
    void Write(const char* data, size_t size) override;
    void Putc(char ch) override;

private:
    std::string out;
};
