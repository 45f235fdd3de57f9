#include "engine/StringXmlPrinter.h"

#include <cstdarg>
#include <cstdio>

StringXmlPrinter::StringXmlPrinter(size_t reserve) : tinyxml2::XMLPrinter(nullptr, false)
{
    out.reserve(reserve);
}

void StringXmlPrinter::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(length) + 1, format, args);
        out.resize(at + static_cast<size_t>(length));
    }
    va_end(args);
}

void StringXmlPrinter::Write(const char* data, size_t size)
{
    out.append(data, size);
}

void StringXmlPrinter::Putc(char ch)
{
    out.push_back(ch);
}
