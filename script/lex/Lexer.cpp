/*
 * Scans the text once from left to right and turns it into a flat list of tokens, with literal
 * values and string pieces in side tables that the tokens refer to by index. The loop in run()
 * skips blanks and comments, notes where the next token starts, and lets lexOne() pick a scanner
 * by the first character. The scanners move through advance(), which keeps line and column in step
 * with the position, and finish with push(). The first malformed literal, comment or character
 * ends the scan with a parse error.
 */
#include "script/lex/Lexer.h"

#include "script/ScriptError.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace script {

namespace {

struct PunctSpelling {
    std::string_view text;
    P code;
};

// The order of rows here is free, because longestFirst() sorts them by length before lexPunct()
// searches them.
constexpr PunctSpelling kSpellings[] = {
    {":=", P::ColonAssign}, {"&&", P::AndAnd}, {"||", P::OrOr},  {"++", P::PlusPlus}, {"--", P::MinusMinus},
    {"..", P::DotDot},      {"(", P::LParen},  {")", P::RParen}, {"[", P::LBracket},  {"]", P::RBracket},
    {"{", P::LBrace},       {"}", P::RBrace},  {",", P::Comma},  {".", P::Dot},       {":", P::Colon},
    {"?", P::Question},     {"=", P::Assign},  {"!", P::Not},    {"~", P::Tilde},
#define SCRIPT_ARITHMETIC(op, token, spelling, precedence, assignToken, assignSpelling)                                \
    {spelling, P::token}, {assignSpelling, P::assignToken},
#define SCRIPT_COMPARISON(op, token, spelling, precedence) {spelling, P::token},
#include "script/lex/Operators.def"
};
constexpr size_t kSpellingCount = sizeof(kSpellings) / sizeof(kSpellings[0]);

// Longest spellings first, so that the first match is the longest one.
constexpr std::array<PunctSpelling, kSpellingCount> longestFirst()
{
    std::array<PunctSpelling, kSpellingCount> out{};
    size_t n = 0;
    for (size_t length = 3; length > 0; --length)
        for (const PunctSpelling& p : kSpellings)
            if (p.text.size() == length)
                out[n++] = p;
    return out;
}
constexpr std::array<PunctSpelling, kSpellingCount> kPuncts = longestFirst();
// A four-character spelling would match no pass of the loop above and leave the last entry empty.
// Compilation then stops here, before lexPunct() could read the first character of an empty
// spelling.
static_assert(!kPuncts[kSpellingCount - 1].text.empty(), "a spelling is at most three characters long");

// The cast matters for bytes from 0x80 up: where char is signed they would be negative, and
// std::isalpha is undefined for those.
bool isIdentStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The 99 for a non-digit is above every base in use, so callers need only compare the result with
// their base.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Writes one to four bytes by the size of the code point. For 0x20AC the third branch gives
// 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that is E2 82 AC. The caller has already refused values above
// 0x10FFFF.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Tokens hold views into this text, so its buffer must outlive them. A start position other than
// 1:1 serves text cut out of a larger one, such as the inside of a ${...}.
Lexer::Lexer(std::string_view text, uint32_t line, uint32_t column) : text_(text), line_(line), column_(column) { }

// Reports the start of the current token, not the place where scanning stopped, so an unclosed
// string is reported at its opening quote.
[[noreturn]] void Lexer::fail(const std::string& reason) const
{
    throw ScriptError::parse(reason, static_cast<int>(tokenLine_), static_cast<int>(tokenColumn_));
}

// Needs pos_ to be inside the text, which callers check first. Columns count bytes, not
// characters.
void Lexer::advance()
{
    if (text_[pos_] == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    ++pos_;
}

// The token's text runs from start to the current position, so a scanner must have consumed the
// whole token before it calls this. The returned reference is good until the next push.
Token& Lexer::push(Tok kind, size_t start)
{
    Token t;
    t.kind = kind;
    t.line = tokenLine_;
    t.column = tokenColumn_;
    t.text = text_.substr(start, pos_ - start);
    out_.tokens.push_back(t);
    return out_.tokens.back();
}

LexedText Lexer::run()
{
    // Guesses one token for three bytes of text, so that the list seldom has to be moved as it
    // grows.
    out_.tokens.reserve(text_.size() / 3 + 16);
    if (text_.substr(0, 2) == "#!")
        while (pos_ < text_.size() && text_[pos_] != '\n')
            advance();
    for (;;) {
        skipBlanksAndComments();
        tokenLine_ = line_;
        tokenColumn_ = column_;
        if (pos_ >= text_.size())
            break;
        lexOne();
    }
    // The closing End token means the list is never empty, which the parser relies on when it
    // clamps its look-ahead to the last token.
    push(Tok::End, pos_);
    // The result is moved out and pos_ stays at the end, so a Lexer serves for one run.
    return std::move(out_);
}

void Lexer::skipBlanksAndComments()
{
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\r') {
            advance();
        } else if (c == '#' || (c == '/' && peek(1) == '/')) {
            // Stops in front of the newline, which still becomes a token and ends the statement
            // before the comment.
            while (pos_ < text_.size() && text_[pos_] != '\n')
                advance();
        } else if (c == '/' && peek(1) == '*') {
            // Set here so that an unclosed comment is reported at its opening; run() sets both
            // again for the next real token.
            tokenLine_ = line_;
            tokenColumn_ = column_;
            advance();
            advance();
            while (pos_ < text_.size() && !(text_[pos_] == '*' && peek(1) == '/'))
                advance();
            if (pos_ >= text_.size())
                fail("Unclosed comment");
            advance();
            advance();
        } else {
            return;
        }
    }
}

void Lexer::lexOne()
{
    char c = text_[pos_];
    size_t start = pos_;
    if (c == '\n') {
        advance();
        // A run of line ends, with or without comments between them, gives a single Newline token.
        // The parser counts on this when it looks just one token past a newline for a leading dot.
        if (out_.tokens.empty() || out_.tokens.back().kind != Tok::Newline)
            push(Tok::Newline, start);
    } else if (c == ';') {
        advance();
        push(Tok::Semicolon, start);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
        lexNumber();
    } else if (isIdentStart(c)) {
        lexIdentifier();
    } else if (c == '`') {
        advance();
        while (pos_ < text_.size() && text_[pos_] != '`' && text_[pos_] != '\n')
            advance();
        // peek() gives '\0' at the end of the text, so this one test covers both a newline and the
        // end.
        if (peek() != '`')
            fail("Missing closing quote '`'");
        advance();
        Token& t = push(Tok::Ident, start);
        // Drops the backquotes, so the name inside is the same as if written bare, yet it may hold
        // characters that an ordinary identifier cannot. Both quotes were consumed, so the size is
        // at least two.
        t.text = t.text.substr(1, t.text.size() - 2);
    } else if (c == '"') {
        lexString();
    } else if (c == '\'') {
        lexChar();
    } else {
        lexPunct();
    }
}

void Lexer::lexIdentifier()
{
    size_t start = pos_;
    while (pos_ < text_.size() && isIdentChar(text_[pos_]))
        advance();
    // Keywords are Ident tokens too; the parser tells them apart by their text.
    push(Tok::Ident, start);
}

void Lexer::lexPunct()
{
    std::string_view rest = text_.substr(pos_);
    for (const auto& p : kPuncts) {
        if (p.text[0] == rest[0] && rest.substr(0, p.text.size()) == p.text) {
            size_t start = pos_;
            // Steps one character at a time so that the column stays right.
            for (size_t i = 0; i < p.text.size(); ++i)
                advance();
            push(Tok::Punct, start).punct = p.code;
            return;
        }
    }
    fail("Illegal character");
}

void Lexer::lexNumber()
{
    size_t start = pos_;
    char c = text_[pos_];
    int base = 10;
    if (c == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
        base = 16;
    } else if (c == '0' && (peek(1) == 'b' || peek(1) == 'B')) {
        base = 2;
    } else if (c == '0' && std::isdigit(static_cast<unsigned char>(peek(1)))) {
        // The leading zero need not be skipped, as it adds nothing to the value: 017 gives 1 * 8 +
        // 7 = 15.
        base = 8;
    }
    if (base == 10 || base == 8) {
        // Looks ahead with a separate index, so that pos_ is still at the first digit when
        // lexFloat() takes over. The dot must have a digit after it: "1..5" is 1, "..", 5, and
        // "1.abs" is a number, a dot and a name.
        size_t p = pos_;
        while (p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p])))
            ++p;
        bool fraction = p < text_.size() && text_[p] == '.' && p + 1 < text_.size() &&
            std::isdigit(static_cast<unsigned char>(text_[p + 1]));
        bool exponent = p < text_.size() && (text_[p] == 'e' || text_[p] == 'E') &&
            (std::isdigit(static_cast<unsigned char>(p + 1 < text_.size() ? text_[p + 1] : 0)) ||
             ((p + 2 < text_.size()) && (text_[p + 1] == '-' || text_[p + 1] == '+') &&
              std::isdigit(static_cast<unsigned char>(text_[p + 2]))));
        if (fraction || exponent || c == '.') {
            lexFloat(start);
            return;
        }
    } else {
        advance();
        advance();
    }
    uint64_t value = 0;
    bool overflow = false;
    size_t digits = 0;
    while (pos_ < text_.size()) {
        int d = digitValue(text_[pos_]);
        if (d >= base) {
            // A decimal digit too large for the base, as in 018 or 0b12, is an error, while a
            // letter just ends the digits and may start a suffix.
            if (d < 10 || (base == 16 && d < 16))
                fail("Invalid number");
            break;
        }
        // Tests before multiplying, because the product would wrap. In base 10,
        // 1844674407370955161 may still take a 5, since (max - 5) / 10 equals it, but not a 6,
        // since (max - 6) / 10 is one less.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            overflow = true;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        advance();
        ++digits;
    }
    if (digits == 0 || overflow)
        fail("Invalid number");
    if (isIdentChar(peek())) {
        if (!lexSuffixedInteger(value, start))
            fail("Invalid number");
        return;
    }
    {
        // No suffix: the smallest of the types the literal's form allows.
        Value v;
        // Decimal literals never become unsigned: 4294967295 is a Long while 0xFFFFFFFF is a UInt,
        // and past the int64 range a decimal fails where the other bases give a ULong.
        if (value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            v = Value::signedOf(Type::Int, static_cast<int64_t>(value));
        else if (base != 10 && value <= std::numeric_limits<uint32_t>::max())
            v = Value::unsignedOf(Type::UInt, value);
        else if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            v = Value::signedOf(Type::Long, static_cast<int64_t>(value));
        else if (base != 10)
            v = Value::unsignedOf(Type::ULong, value);
        else
            fail("Invalid number");
        out_.numbers.push_back(v);
        push(Tok::Number, start).index = static_cast<uint32_t>(out_.numbers.size() - 1);
    }
}

// Accepts one u and up to two l in any order and either case. False means a bad suffix or a signed
// value that does not fit, and the caller turns it into the error.
bool Lexer::lexSuffixedInteger(uint64_t value, size_t start)
{
    std::string suffix;
    while (pos_ < text_.size() && isIdentChar(text_[pos_])) {
        suffix += static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
        advance();
    }
    bool isUnsigned = false;
    int longs = 0;
    for (char s : suffix) {
        if (s == 'u' && !isUnsigned)
            isUnsigned = true;
        else if (s == 'l' && longs < 2)
            ++longs;
        else
            return false;
    }
    Value v;
    // A lone u widens when it must: 5u is a UInt, 5000000000u a ULong.
    if (isUnsigned && longs == 0 && value <= std::numeric_limits<uint32_t>::max())
        v = Value::unsignedOf(Type::UInt, value);
    else if (isUnsigned)
        v = Value::unsignedOf(Type::ULong, value);
    else if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return false;
    else
        v = Value::signedOf(longs == 2 ? Type::LongLong : Type::Long, static_cast<int64_t>(value));
    out_.numbers.push_back(v);
    push(Tok::Number, start).index = static_cast<uint32_t>(out_.numbers.size() - 1);
    return true;
}

void Lexer::lexFloat(size_t start)
{
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
        advance();
    if (peek() == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))) {
        advance();
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            advance();
    }
    if (peek() == 'e' || peek() == 'E') {
        advance();
        if (peek() == '+' || peek() == '-')
            advance();
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            advance();
    }
    // strtod needs a terminated string, which a view into the text is not.
    std::string literal(text_.substr(start, pos_ - start));
    double d = std::strtod(literal.c_str(), nullptr);
    Type type = Type::Double;
    char s = static_cast<char>(std::tolower(static_cast<unsigned char>(peek())));
    if (s == 'f' || s == 'l') {
        type = s == 'f' ? Type::Float : Type::LongDouble;
        advance();
    }
    if (isIdentChar(peek()))
        fail("Invalid number");
    // A float literal is rounded to float precision here, so 0.1f and 0.1 hold different values.
    out_.numbers.push_back(Value::floating(type, type == Type::Float ? static_cast<float>(d) : d));
    push(Tok::Number, start).index = static_cast<uint32_t>(out_.numbers.size() - 1);
}

void Lexer::appendEscape(std::string& out)
{
    advance(); // the backslash
    if (pos_ >= text_.size())
        fail("Unclosed quoted string");
    char c = text_[pos_];
    // The two strings run in parallel: the character found at k in the first stands for the one at
    // k in the second, so they must change together. The "$" entry lets a script write "\${"
    // without starting an expression.
    static constexpr std::string_view kFrom = "\"'\\?abfnrtv$";
    static constexpr std::string_view kTo = "\"'\\?\a\b\f\n\r\t\v$";
    size_t k = kFrom.find(c);
    if (k != std::string_view::npos) {
        out += kTo[k];
        advance();
        return;
    }
    auto readDigits = [&](int base, size_t most) {
        uint32_t v = 0;
        size_t n = 0;
        while (n < most && pos_ < text_.size() && digitValue(text_[pos_]) < base) {
            v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(digitValue(text_[pos_]));
            advance();
            ++n;
        }
        if (n == 0)
            fail("Unknown escaped sequence in string");
        return v;
    };
    if (c >= '0' && c <= '7') {
        // Three octal digits can exceed a byte: \777 is 511 and is cut to 255.
        out += static_cast<char>(readDigits(8, 3) & 0xFF);
    } else if (c == 'x') {
        advance();
        out += static_cast<char>(readDigits(16, 2));
    } else if (c == 'u' || c == 'U') {
        advance();
        size_t want = c == 'u' ? 4 : 8;
        size_t before = pos_;
        uint32_t cp = readDigits(16, want);
        if (pos_ - before != want || cp > 0x10FFFF)
            fail("Invalid unicode escape in string");
        appendUtf8(out, cp);
    } else {
        fail("Unknown escaped sequence in string");
    }
}

void Lexer::lexString()
{
    size_t start = pos_;
    advance();
    // Literal and expression parts alternate, starting and ending with a literal that may be
    // empty, so back() is a literal whenever text is added. "a${x}b" gives three parts, and a
    // string without expressions exactly one, which the parser checks for.
    std::vector<StringPart> parts(1);
    while (pos_ < text_.size() && text_[pos_] != '"') {
        char c = text_[pos_];
        if (c == '\\') {
            appendEscape(parts.back().text);
        } else if (c == '$' && peek(1) == '{') {
            StringPart expr;
            expr.isExpression = true;
            advance();
            advance();
            expr.line = line_;
            expr.column = column_;
            size_t from = pos_;
            char quote = 0;
            // Finds the closing brace without lexing: the first "}" outside quotes ends the
            // expression. Inside quotes a backslash skips the next character, so an escaped quote
            // does not end them. The source is kept raw for a second Lexer.
            while (pos_ < text_.size() && (quote != 0 || text_[pos_] != '}')) {
                char e = text_[pos_];
                if (quote != 0 && e == '\\' && pos_ + 1 < text_.size())
                    advance();
                else if (quote != 0 && e == quote)
                    quote = 0;
                else if (quote == 0 && (e == '"' || e == '\''))
                    quote = e;
                advance();
            }
            if (pos_ >= text_.size())
                fail("Unclosed in-string eval");
            expr.text = std::string(text_.substr(from, pos_ - from));
            advance();
            parts.push_back(std::move(expr));
            parts.emplace_back();
        } else {
            parts.back().text += c;
            advance();
        }
    }
    if (pos_ >= text_.size())
        fail("Unclosed quoted string");
    advance();
    out_.strings.push_back(std::move(parts));
    push(Tok::String, start).index = static_cast<uint32_t>(out_.strings.size() - 1);
}

void Lexer::lexChar()
{
    size_t start = pos_;
    advance();
    std::string bytes;
    while (pos_ < text_.size() && text_[pos_] != '\'' && text_[pos_] != '\n') {
        if (text_[pos_] == '\\') {
            appendEscape(bytes);
        } else {
            bytes += text_[pos_];
            advance();
        }
    }
    if (peek() != '\'')
        fail("Unclosed single-quoted string");
    advance();
    // Counts bytes after escapes are resolved, so '\n' passes, while '' and a character of several
    // UTF-8 bytes do not.
    if (bytes.size() != 1)
        fail("Single-quoted strings must be 1 character long");
    // Going through signed char makes byte 0xFF come out as -1 on every platform, whatever the
    // sign of plain char.
    out_.numbers.push_back(Value::signedOf(Type::Char, static_cast<signed char>(bytes[0])));
    push(Tok::Char, start).index = static_cast<uint32_t>(out_.numbers.size() - 1);
}

} // namespace script
