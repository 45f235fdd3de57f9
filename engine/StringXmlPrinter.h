#pragma once
// tinyxml2's printer writing into a string whose room the caller reserves
// up front: a report of hundreds of devices is one long text, and the
// printer's own buffer would grow it by copying again and again.

#include <tinyxml2.h>

#include <cstddef>
#include <string>

class StringXmlPrinter : public tinyxml2::XMLPrinter {
public:
    // Not compact: elements on lines of their own, as the printer's own
    // non-compact output.
    explicit StringXmlPrinter(size_t reserve);

    const std::string& text() const { return out; }

protected:
    void Print(const char* format, ...) override;
    void Write(const char* data, size_t size) override;
    void Putc(char ch) override;

private:
    std::string out;
};
