#pragma once
// Builds the tree of a whole text, resolving the variables of each function
// frame to slots as it goes. Nesting is bounded (parser recursion and tree
// depth, checked before each descent, and the C++ stack the descent takes)
// so that a hostile text ends in a parse error, not a stack overflow. The
// work is charged to the running evaluation's step budget as it goes (a node
// or a token a step), so that a text of any shape parses in time linear in
// its size and within the budget.

#include "script/lex/Lexer.h"
#include "script/parse/Interner.h"
#include "script/parse/Program.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace script {

class Parser {
public:
    struct Budget {
        uint32_t maxNesting = 200;
        size_t maxStackBytes = SIZE_MAX;
        // What the tokens and the tree may take.
        size_t maxBytes = SIZE_MAX;
        // The running evaluation's step counter and its limit; none: unbounded.
        uint64_t* steps = nullptr;
        uint64_t maxSteps = UINT64_MAX;
    };
    Parser(Interner& names, const Budget& budget);
    std::shared_ptr<Program> parse(std::string_view text, const std::string& fileName);

private:
    // The names a function frame sees: each name's declarations in the open
    // scopes, innermost last, so that a lookup is one probe however many
    // scopes are open (an else-if chain keeps one open for each link).
    struct Declaration {
        uint32_t scope;
        int32_t slot;
    };
    struct Frame {
        explicit Frame(FunctionInfo* info) : info(info), scopes(1) { }
        FunctionInfo* info;
        std::unordered_map<int32_t, std::vector<Declaration>> visible;
        // The names each open scope declared, to take back when it closes.
        std::vector<std::vector<int32_t>> scopes;
    };
    class Nest;

    // Statements
    NodePtr parseStatements(bool untilBrace);
    NodePtr parseStatement(bool& isBlock);
    NodePtr parseBlock(const char* what);
    NodePtr parseScopedBlock(const char* what);
    NodePtr parseDef();
    NodePtr parseIf();
    NodePtr parseWhile();
    NodePtr parseFor();
    NodePtr parseSwitch();
    NodePtr parseTry();
    NodePtr parseReturn();
    // Expressions
    NodePtr parseExpression(bool allowAssign);
    NodePtr parseTernary();
    NodePtr parseBinary(int minPrecedence);
    NodePtr parseUnary();
    NodePtr parsePostfix();
    NodePtr parsePrimary();
    NodePtr parseString();
    NodePtr parseBracket();
    NodePtr parseLambda();
    NodePtr parseDeclaration();
    NodePtr parseIdentifier();
    void parseArguments(Node& call);
    void parseParams(FunctionInfo& info);
    NodePtr parseFunctionBody(FunctionInfo& info, const char* what);
    // Names
    int32_t declareLocal(int32_t symbol, bool& redefined);
    int32_t findLocal(int32_t symbol) const;
    void pushScope() { frames_.back().scopes.emplace_back(); }
    void popScope();
    void spend(uint64_t steps) const;
    // Tokens
    const Token& peek(size_t ahead = 0) const;
    const Token& next();
    bool isPunct(P p, size_t ahead = 0) const;
    bool isWord(std::string_view word, size_t ahead = 0) const;
    bool accept(P p);
    void expect(P p, const char* reason);
    void skipNewlines();
    bool atSeparator() const;
    [[noreturn]] void fail(const std::string& reason) const;
    [[noreturn]] void failAt(const std::string& reason, const Token& t) const;
    NodePtr node(NodeKind kind, const Token& at) const;
    NodePtr constant(const Token& at, Value v);
    void adopt(Node& parent, NodePtr kid) const;
    // A link of a chain: the parent is no deeper than the link (and its own
    // other children).
    void adoptLink(Node& parent, NodePtr link) const;
    static void addSize(Node& parent, const Node& kid);
    // From this many links on, the evaluator walks a chain in a loop.
    static constexpr size_t kChainLoop = 16;
    static void markVariableAndInt(Node& n);
    void checkName(const Token& t) const;

    Interner& names_;
    Budget budget_;
    uint32_t maxNesting_;
    size_t maxBytes_;
    uintptr_t stackBase_ = 0;
    size_t tokenBytes_ = 0;
    size_t constantBytes_ = 0;
    uint32_t nesting_ = 0;
    NodeArena* arena_ = nullptr;
    LexedText lexed_;
    size_t pos_ = 0;
    std::vector<Frame> frames_;
};

} // namespace script
