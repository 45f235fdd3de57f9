#pragma once
// The tokens of a script text. Operators and punctuation are one kind with a
// code; literal payloads (numbers, string pieces) live beside the token list.

#include <cstdint>
#include <string_view>

namespace script {

enum class Tok : uint8_t { End, Newline, Semicolon, Ident, Number, String, Char, Punct };

// Punctuation; the binary operators' tokens and their compound
// assignments' come from Operators.def.
enum class P : uint8_t {
    None,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Comma,
    Dot,
    DotDot,
    Colon,
    ColonAssign,
    Question,
    Assign,
    AndAnd,
    OrOr,
    Not,
    Tilde,
    PlusPlus,
    MinusMinus,
#define SCRIPT_ARITHMETIC(op, token, spelling, precedence, assignToken, assignSpelling) token, assignToken,
#define SCRIPT_COMPARISON(op, token, spelling, precedence) token,
#include "script/lex/Operators.def"
    Count
};

struct Token {
    Tok kind = Tok::End;
    P punct = P::None;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string_view text;
    uint32_t index = 0; // into the numbers or the strings of the lexed text
};

} // namespace script
