/*
 * Parses JSON text into script values by recursive descent and writes values back as text. The
 * Reader moves one position through the text: value looks at the next character and picks the
 * method for it, which starts on its first character and leaves the position just past its last.
 * Nesting depth is passed down in both directions and checked against one shared limit, which
 * bounds the recursion. Containers are settled with the memory accounting as they grow while
 * parsing, and the output length is checked as it grows while writing.
 */
#include "script/stdlib/Json.h"

#include "script/ScriptError.h"
#include "script/value/Values.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace script {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) { }

    Value value(int depth)
    {
        // The outermost value has depth 0. If the limit were 2, the 1 in [[1]] would pass at depth
        // 2 and the one in [[[1]]] would fail.
        if (depth > Values::kMaxNesting)
            fail("nested too deeply");
        skipBlanks();
        if (pos_ >= text_.size())
            throw std::runtime_error("Unparsed JSON input");
        char c = text_[pos_];
        switch (c) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return Values::string(string());
        case 't':
            return word("true", Value::boolean(true));
        case 'f':
            return word("false", Value::boolean(false));
        case 'n':
            return word("null", Value());
        default:
            // Anything else is tried as a number, so a stray x is reported as an unexpected number
            // character.
            return number();
        }
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error("JSON ERROR: " + what); }
    [[noreturn]] void truncated() const { throw std::runtime_error("Unparsed JSON input"); }

    void skipBlanks()
    {
        // The cast is needed because isspace is undefined for negative char values.
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    // Skips blanks but does not consume the character it returns; callers advance pos_ themselves.
    char peekChar()
    {
        skipBlanks();
        if (pos_ >= text_.size())
            truncated();
        return text_[pos_];
    }
    Value word(std::string_view w, Value v)
    {
        if (text_.substr(pos_, w.size()) != w) {
            // Text that ends inside the word, such as "tru", is reported as ending early; "trx" is
            // an unexpected character, named by its first letter because pos_ has not moved.
            if (text_.size() - pos_ < w.size() && w.substr(0, text_.size() - pos_) == text_.substr(pos_))
                truncated();
            fail(std::string("Literal: unexpected character '") + text_[pos_] + "'");
        }
        pos_ += w.size();
        return v;
    }
    Value object(int depth)
    {
        ++pos_;
        auto m = make<MapObj>();
        if (peekChar() == '}') {
            ++pos_;
            return Value::object(Type::Map, m);
        }
        for (;;) {
            // Also runs after each comma, so a trailing comma before the closing brace is an
            // error.
            if (peekChar() != '"')
                fail(std::string("Object: expected string key, got '") + text_[pos_] + "'");
            std::string key = string();
            if (peekChar() != ':')
                fail(std::string("Object: expected ':', got '") + text_[pos_] + "'");
            ++pos_;
            // The right side is evaluated first, so the value is read in full before the key's
            // slot is looked up.
            m->at(key) = var(value(depth + 1));
            Memory::settle(*m);
            // Kept in c because pos_ has moved on by the time the error message needs it.
            char c = peekChar();
            ++pos_;
            if (c == '}')
                return Value::object(Type::Map, m);
            if (c != ',')
                fail(std::string("Object: expected ',' or '}', got '") + c + "'");
        }
    }
    Value array(int depth)
    {
        ++pos_;
        auto v = make<VectorObj>();
        if (peekChar() == ']') {
            ++pos_;
            return Value::object(Type::Vector, v);
        }
        for (;;) {
            // A trailing comma fails here, since value finds the closing bracket and takes it for
            // a bad number.
            v->items.push_back(var(value(depth + 1)));
            Memory::settle(*v);
            char c = peekChar();
            ++pos_;
            if (c == ']')
                return Value::object(Type::Vector, v);
            if (c != ',')
                fail(std::string("Array: expected ',' or ']', got '") + c + "'");
        }
    }
    std::string string()
    {
        ++pos_;
        std::string out;
        // The two tables are paired by index: n is at 5 in kFrom, and a newline is at 5 in kTo.
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                truncated();
            char e = text_[pos_++];
            size_t k = kFrom.find(e);
            if (k != std::string_view::npos) {
                out += kTo[k];
            } else if (e == 'u') {
                out += "\\u"; // kept as written
            } else {
                fail(std::string("String: unexpected escape '") + e + "'");
            }
        }
        // The loop ends at the closing quote or at the end of the text; only the quote completes
        // the string.
        if (pos_ >= text_.size())
            truncated();
        ++pos_;
        return out;
    }
    // JSON's own form: -? digits (. digits)? ([eE] [+-]? digits)?, and no
    // number character right after it.
    Value number()
    {
        size_t start = pos_;
        if (text_[pos_] == '-')
            ++pos_;
        digits();
        bool isFloat = false;
        if (at('.')) {
            ++pos_;
            isFloat = true;
            digits();
        }
        if (at('e') || at('E')) {
            ++pos_;
            isFloat = true;
            if (at('+') || at('-'))
                ++pos_;
            digits();
        }
        // Without this, 12abc would give 12 and leave the rest, and 1.2.3 would stop at its second
        // dot.
        if (pos_ < text_.size()) {
            char c = text_[pos_];
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+')
                unexpected();
        }
        // Copied because strtod and strtoll need a terminating zero, which a view does not
        // promise.
        std::string literal(text_.substr(start, pos_ - start));
        // A point or an exponent makes a double even when the value is whole: 1e3 is the double
        // 1000, 5 is a long.
        if (isFloat)
            return Value::floating(Type::Double, std::strtod(literal.c_str(), nullptr));
        // The base is fixed at 10, so a leading zero does not mean octal. An integer out of range
        // becomes the nearest limit, as strtoll clamps.
        return Value::signedOf(Type::Long, std::strtoll(literal.c_str(), nullptr, 10));
    }
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    // One digit at least.
    void digits()
    {
        size_t from = pos_;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        if (pos_ == from)
            unexpected();
    }
    [[noreturn]] void unexpected() const
    {
        if (pos_ >= text_.size())
            truncated();
        fail(std::string("Number: unexpected character '") + text_[pos_] + "'");
    }

    // Only a view, so the caller's text must outlive the Reader.
    std::string_view text_;
    size_t pos_ = 0;
};

void writeString(std::string& out, const std::string& s)
{
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
}

void checkLength(const std::string& out, size_t maxBytes)
{
    // Runs after text was added, so out may pass the limit by the last piece before this throws.
    if (out.size() > maxBytes)
        throw ScriptError::fatal("String size limit exceeded");
}

void write(std::string& out, const Value& v, int depth, size_t maxBytes)
{
    if (depth > Values::kMaxNesting)
        throw std::runtime_error("JSON ERROR: nested too deeply");
    switch (v.type) {
    case Type::Map: {
        const auto& items = v.as<MapObj>()->items;
        // Two spaces per level. Vectors stay on one line but still count as a level, so a map
        // inside a top-level vector has its entries at 4 spaces and its closing brace at 2.
        std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
        out += "{\n";
        bool first = true;
        for (const auto& [key, box] : items) {
            out += first ? "" : ",\n";
            first = false;
            out += indent;
            writeString(out, key);
            out += " : ";
            write(out, box->v, depth + 1, maxBytes);
            checkLength(out, maxBytes);
        }
        // The line break is added even with no entries, so an empty map has a blank line between
        // its braces.
        out += "\n" + std::string(static_cast<size_t>(depth) * 2, ' ') + "}";
        return;
    }
    case Type::Vector: {
        const auto& items = v.as<VectorObj>()->items;
        out += "[";
        for (size_t i = 0; i < items.size(); ++i) {
            out += i ? ", " : "";
            write(out, items[i]->v, depth + 1, maxBytes);
            checkLength(out, maxBytes);
        }
        out += "]";
        return;
    }
    case Type::String:
        writeString(out, Values::text(v));
        return;
    case Type::Bool:
        out += v.b ? "true" : "false";
        return;
    case Type::Float:
    case Type::Double:
    case Type::LongDouble: {
        // The longest finite double takes 309 digits, a sign, a point and 6 decimals, which fits.
        // Six decimals also mean that 0.0000001 is written as 0.000000.
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%f", v.d);
        out += buffer;
        return;
    }
    case Type::Undef:
        out += "null";
        return;
    case Type::Native:
        if (!v.as<NativeObj>()->ptr) {
            out += "null";
            return;
        }
        // A host object that is not null has no JSON form and falls through to the error at the
        // end.
        break;
    default:
        if (isIntegral(v.type)) {
            out += v.isUnsigned() ? std::to_string(v.u) : std::to_string(v.i);
            return;
        }
    }
    throw std::runtime_error("Unknown object type to convert to JSON");
}

} // namespace

Value Json::parse(std::string_view text)
{
    return Reader(text).value(0);
}

std::string Json::write(const Value& v, size_t maxBytes)
{
    std::string out;
    // The qualifier is needed: inside this member, plain write would find Json::write and hide the
    // free function.
    script::write(out, v, 0, maxBytes);
    // Covers what the checks inside the loops miss: a lone string or number, and the last closing
    // bracket.
    checkLength(out, maxBytes);
    return out;
}

} // namespace script
