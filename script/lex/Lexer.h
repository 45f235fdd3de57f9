#pragma once
// Splits a script text into tokens, all at once: the parser looks ahead freely
// and the whole text is checked before anything runs.

#include "script/lex/Token.h"
#include "script/value/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace script {

// A piece of a quoted string: literal bytes, or the source of a ${...}.
struct StringPart {
    bool isExpression = false;
    std::string text;
    uint32_t line = 0;
    uint32_t column = 0;
};

struct LexedText {
    std::vector<Token> tokens;
    std::vector<Value> numbers;
    std::vector<std::vector<StringPart>> strings;
};

class Lexer {
public:
    Lexer(std::string_view text, uint32_t line = 1, uint32_t column = 1);
    LexedText run();

private:
    void skipBlanksAndComments();
    void lexOne();
    void lexNumber();
    void lexIdentifier();
    void lexString();
    void lexChar();
    void lexPunct();
    bool lexSuffixedInteger(uint64_t value, size_t start);
    void lexFloat(size_t start);
    void appendEscape(std::string& out);
    [[noreturn]] void fail(const std::string& reason) const;
    Token& push(Tok kind, size_t start);
    char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    void advance();

    std::string_view text_;
    size_t pos_ = 0;
    uint32_t line_;
    uint32_t column_;
    uint32_t tokenLine_ = 0;
    uint32_t tokenColumn_ = 0;
    LexedText out_;
};

} // namespace script
