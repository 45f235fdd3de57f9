/*
 * Builds a program's tree from its tokens by recursive descent, resolving variables to frame slots
 * on the way. parse() lexes the whole text, opens a frame for the top level and runs
 * parseStatements(), from which control goes down through statements, assignment, ternary, binary
 * and unary operators to parsePrimary(). Nodes come from node(), which charges steps and checks
 * memory, and are joined by adopt(), which adds a child's depth and size to its parent, so a child
 * must be complete before it is adopted. The frames and their scopes follow the functions and
 * blocks being parsed, which makes a name's meaning depend on what was declared before it. Errors
 * leave as exceptions.
 */
#include "script/parse/Parser.h"

#include "script/ScriptError.h"
#include "script/StackPointer.h"
#include "script/value/Objects.h"

#include <algorithm>
#include <unordered_set>

namespace script {

namespace {

// Words that checkName() refuses as names, whether or not the parser has a rule for them. The word
// "this" is absent because parseIdentifier() handles it as an ordinary identifier.
constexpr std::string_view kReserved[] = {
    "def",   "fun",  "while",  "for",    "if", "else",     "auto", "var",   "return",  "break",  "true", "false",
    "class", "attr", "global", "GLOBAL", "_",  "continue", "try",  "catch", "finally", "switch", "case", "default",
};

bool isReserved(std::string_view word)
{
    static const std::unordered_set<std::string_view> reserved(std::begin(kReserved), std::end(kReserved));
    return reserved.count(word) != 0;
}

struct BinaryOperator {
    P punct;
    int precedence;
    NodeKind kind;
    BinOp op;
};

// A higher number binds tighter: with 1 for || and 2 for &&, a || b && c groups as a || (b && c).
// These two have node kinds of their own, so their op is the placeholder Count.
constexpr BinaryOperator kBinary[] = {
    {P::OrOr, 1, NodeKind::Or, BinOp::Count},
    {P::AndAnd, 2, NodeKind::And, BinOp::Count},
#define SCRIPT_ARITHMETIC(op, token, spelling, precedence, assignToken, assignSpelling)                                \
    {P::token, precedence, NodeKind::Binary, BinOp::op},
#define SCRIPT_COMPARISON(op, token, spelling, precedence) {P::token, precedence, NodeKind::Binary, BinOp::op},
#include "script/lex/Operators.def"
};

// Null for any other token, which is what ends the loop in parseBinary().
const BinaryOperator* binaryOperator(const Token& t)
{
    if (t.kind != Tok::Punct)
        return nullptr;
    for (const auto& b : kBinary)
        if (b.punct == t.punct)
            return &b;
    return nullptr;
}

struct AssignOperator {
    P punct;
    NodeKind kind;
    BinOp op;
};

// Kept out of kBinary so that parseBinary() stops in front of an assignment and leaves it to
// parseExpression().
constexpr AssignOperator kAssign[] = {
    {P::Assign, NodeKind::Assign, BinOp::Count},
    {P::ColonAssign, NodeKind::RefAssign, BinOp::Count},
#define SCRIPT_ARITHMETIC(op, token, spelling, precedence, assignToken, assignSpelling)                                \
    {P::assignToken, NodeKind::CompoundAssign, BinOp::op},
#include "script/lex/Operators.def"
};

struct PrefixOperator {
    P punct;
    NodeKind kind;
    UnOp op;
};

// The -- row carries Neg as well, so parseUnary() checks the kind before it folds; otherwise --5
// would become -5.
constexpr PrefixOperator kPrefix[] = {
    {P::Minus, NodeKind::Unary, UnOp::Neg},
    {P::Plus, NodeKind::Unary, UnOp::Plus},
    {P::Not, NodeKind::Unary, UnOp::Not},
    {P::Tilde, NodeKind::Unary, UnOp::BitNot},
    {P::PlusPlus, NodeKind::PreIncrement, UnOp::Plus},
    {P::MinusMinus, NodeKind::PreDecrement, UnOp::Neg},
};

// Negative literals are folded so that they are constants like the others.
bool foldNegation(Node& operand)
{
    // False tells the caller to keep the unary node and leave the operand to the evaluator.
    if (operand.kind != NodeKind::Literal)
        return false;
    Value& v = operand.constant->v;
    switch (v.type) {
    case Type::Int:
    case Type::Long:
    case Type::LongLong:
        // Negating INT64_MIN would overflow, which is undefined for signed integers.
        if (v.i == INT64_MIN)
            return false;
        // The type was fixed by the lexer before the sign was seen, so -2147483648 stays a Long:
        // 2147483648 does not fit an Int.
        v.i = v.type == Type::Int ? static_cast<int32_t>(-v.i) : -v.i;
        return true;
    case Type::Float:
    case Type::Double:
    case Type::LongDouble:
        v.d = -v.d;
        return true;
    default:
        return false;
    }
}

} // namespace

// What making a node costs, in steps: about what a node's visit does.
constexpr uint64_t kStepsPerNode = 1;
// Reading the text: the lexer's scan, a step a block of bytes.
constexpr size_t kBytesPerStep = 16;

constexpr const char* kMemoryLimit = "Memory limit exceeded: the script is too large to parse";

// Counts the parser's recursion before it descends; the count comes back
// down on every exit. The stack is measured too, where frames are large (a
// sanitizer's) or the host's thread has less of it.
class Parser::Nest {
public:
    explicit Nest(Parser& p) : p_(p)
    {
        // The subtraction takes the stack to grow downward from the address that parse() recorded.
        if (++p_.nesting_ > p_.maxNesting_ || p_.stackBase_ - stackPointer() > p_.budget_.maxStackBytes) {
            // A destructor does not run when its constructor throws, so the count is taken back by
            // hand.
            --p_.nesting_;
            p_.fail("Maximum nesting depth exceeded");
        }
    }
    ~Nest() { --p_.nesting_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

private:
    Parser& p_;
};

Parser::Parser(Interner& names, const Budget& budget)
    : names_(names), budget_(budget), maxNesting_(budget.maxNesting), maxBytes_(budget.maxBytes)
{ }

// Without a counter in the budget nothing is limited. The steps are added before the test, so an
// overrun stays recorded in the counter.
void Parser::spend(uint64_t steps) const
{
    if (!budget_.steps)
        return;
    *budget_.steps += steps;
    if (*budget_.steps > budget_.maxSteps)
        throw ScriptError::stepLimit();
}

std::shared_ptr<Program> Parser::parse(std::string_view text, const std::string& fileName)
{
    auto program = std::make_shared<Program>();
    program->fileName = fileName;
    // The nodes live in the program itself, so the tree lasts as long as the program does. node()
    // depends on this pointer and can be used only while parse() runs.
    arena_ = &program->nodes;
    stackBase_ = stackPointer();
    // Charged before the scan, so that a text too long for the step budget is refused without
    // being read.
    spend(text.size() / kBytesPerStep);
    lexed_ = Lexer(text).run();
    tokenBytes_ = lexed_.tokens.size() * sizeof(Token);
    // The lexer does not watch memory itself, so its token list is measured once it is done. The
    // same figure then counts towards the limit in node().
    if (tokenBytes_ > maxBytes_)
        throw ScriptError::fatal(kMemoryLimit);
    spend(lexed_.tokens.size());
    pos_ = 0;
    frames_.clear();
    // Top-level code gets a frame like a function's, so frames_.back() is valid everywhere below.
    frames_.emplace_back(&program->top);
    program->root = parseStatements(false);
    if (peek().kind != Tok::End)
        fail("Unexpected '}'");
    frames_.clear();
    // The tree, its nodes and its constants' boxes, counts against the
    // running engine's memory while the program lives.
    program->held = HeldBytes(arena_->bytes() + constantBytes_);
    arena_ = nullptr;
    return program;
}

// ---- tokens

const Token& Parser::peek(size_t ahead) const
{
    // Looking past the end yields the End token again. The lexer always writes one, so the
    // subtraction cannot wrap.
    size_t i = std::min(pos_ + ahead, lexed_.tokens.size() - 1);
    return lexed_.tokens[i];
}

const Token& Parser::next()
{
    // Stays on the End token instead of moving past it. The reference remains valid after later
    // calls, because the list does not change while it is parsed; many callers keep it.
    const Token& t = peek();
    if (pos_ + 1 < lexed_.tokens.size())
        ++pos_;
    return t;
}

bool Parser::isPunct(P p, size_t ahead) const
{
    const Token& t = peek(ahead);
    return t.kind == Tok::Punct && t.punct == p;
}

bool Parser::isWord(std::string_view word, size_t ahead) const
{
    const Token& t = peek(ahead);
    return t.kind == Tok::Ident && t.text == word;
}

bool Parser::accept(P p)
{
    if (!isPunct(p))
        return false;
    next();
    return true;
}

// The error is placed at the token found instead of the expected one, which is left unconsumed.
void Parser::expect(P p, const char* reason)
{
    if (!accept(p))
        fail(reason);
}

// A newline can end a statement, so each rule calls this just at the points where its construct
// may go on to the next line.
void Parser::skipNewlines()
{
    while (peek().kind == Tok::Newline)
        next();
}

// A closing brace and the end of the text count as separators but belong to the caller, so "{ a }"
// needs no semicolon.
bool Parser::atSeparator() const
{
    const Token& t = peek();
    return t.kind == Tok::Newline || t.kind == Tok::Semicolon || t.kind == Tok::End ||
        (t.kind == Tok::Punct && t.punct == P::RBrace);
}

void Parser::fail(const std::string& reason) const
{
    failAt(reason, peek());
}

void Parser::failAt(const std::string& reason, const Token& t) const
{
    throw ScriptError::parse(reason, static_cast<int>(t.line), static_cast<int>(t.column));
}

NodePtr Parser::node(NodeKind kind, const Token& at) const
{
    // Checked before the node is made, against whole reserved blocks and not the nodes used. The
    // arena can therefore pass the limit by its last block before the next call fails.
    if (arena_->bytes() + constantBytes_ + tokenBytes_ > maxBytes_)
        throw ScriptError::fatal(kMemoryLimit);
    spend(kStepsPerNode);
    Node* n = arena_->make();
    n->kind = kind;
    n->line = at.line;
    n->column = at.column;
    return n;
}

NodePtr Parser::constant(const Token& at, Value v)
{
    auto n = node(NodeKind::Literal, at);
    n->constant = temp(std::move(v));
    // Each constant is charged the same flat amount, whatever its value holds.
    constantBytes_ += kBoxBytes;
    return n;
}

// Takes the child's depth without adding a level. In a + b + c the first sum has depth 2, and so
// has the second, because its left side comes in here and c through adopt(). The size still counts
// every node.
void Parser::adoptLink(Node& parent, NodePtr link) const
{
    if (parent.kids.empty())
        parent.kids.reserve(2);
    parent.depth = std::max(parent.depth, link->depth);
    addSize(parent, *link);
    parent.kids.push_back(link);
}

void Parser::addSize(Node& parent, const Node& kid)
{
    // Stops at the largest value, since a wrapped sum would make a huge subtree look cheap. The
    // comparison subtracts so that it cannot overflow itself.
    parent.size = kid.size > UINT32_MAX - parent.size ? UINT32_MAX : parent.size + kid.size;
}

void Parser::adopt(Node& parent, NodePtr kid) const
{
    if (parent.kids.empty())
        parent.kids.reserve(2); // most nodes have two children at most
    // A null child adds neither depth nor size but keeps its place in the list, so the parts of a
    // for loop stay at fixed positions when one is left out.
    if (kid) {
        parent.depth = std::max(parent.depth, kid->depth + 1);
        addSize(parent, *kid);
        // The tree can grow deep without recursion in the parser, as a.b.c.d does in a loop, so
        // its depth needs a bound besides Nest.
        if (parent.depth > maxNesting_ * 4)
            throw ScriptError::parse("Maximum nesting depth exceeded", static_cast<int>(parent.line),
                                     static_cast<int>(parent.column));
    }
    parent.kids.push_back(std::move(kid));
}

void Parser::checkName(const Token& t) const
{
    if (t.kind != Tok::Ident)
        failAt("Incomplete expression", t);
    // Keywords arrive as identifiers, so the kind alone does not prove that the token can be a
    // name.
    if (isReserved(t.text))
        failAt("Invalid Object Name: " + std::string(t.text), t);
}

// ---- names

int32_t Parser::declareLocal(int32_t symbol, bool& redefined)
{
    Frame& f = frames_.back();
    auto scope = static_cast<uint32_t>(f.scopes.size() - 1);
    // Every declaration takes a fresh slot, and slots are not reused when a scope closes, so
    // slotCount ends as the size of the whole frame.
    auto slot = static_cast<int32_t>(f.info->slotCount++);
    std::vector<Declaration>& seen = f.visible[symbol];
    redefined = !seen.empty() && seen.back().scope == scope;
    // A second declaration in the same scope replaces the slot in place. The symbol is not listed
    // again, or popScope() would remove one entry too many.
    if (redefined) {
        seen.back().slot = slot;
    } else {
        seen.push_back({scope, slot});
        f.scopes.back().push_back(symbol);
    }
    return slot;
}

// Searches the innermost function alone: variables of an enclosing function are reached through a
// capture list. -1 leaves the name to be looked up by symbol when it runs.
int32_t Parser::findLocal(int32_t symbol) const
{
    const Frame& f = frames_.back();
    auto found = f.visible.find(symbol);
    if (found == f.visible.end() || found->second.empty())
        return -1;
    return found->second.back().slot;
}

void Parser::popScope()
{
    Frame& f = frames_.back();
    // Drops one declaration for each symbol of the scope, which uncovers the outer one. If x had
    // slot 0 outside and slot 1 in this scope, findLocal() gives 0 again.
    for (int32_t symbol : f.scopes.back())
        f.visible[symbol].pop_back();
    f.scopes.pop_back();
}

// ---- statements

NodePtr Parser::parseStatements(bool untilBrace)
{
    auto block = node(NodeKind::Block, peek());
    for (;;) {
        while (peek().kind == Tok::Newline || peek().kind == Tok::Semicolon)
            next();
        // The closing brace is left for parseBlock() to consume. The end of the text stops the
        // loop even when a brace is due, and parseBlock() then reports it as missing.
        if (peek().kind == Tok::End || (untilBrace && isPunct(P::RBrace)))
            break;
        bool isBlock = false;
        adopt(*block, parseStatement(isBlock));
        // Statements that end in a block may be followed by another on the same line; the rest
        // need a separator, which the loop above skips.
        if (!isBlock && !atSeparator())
            fail("Two expressions missing line separator");
    }
    return block;
}

NodePtr Parser::parseStatement(bool& isBlock)
{
    Nest nest(*this);
    using Parse = NodePtr (Parser::*)();
    static const std::pair<std::string_view, Parse> kBlockStatements[] = {
        {"def", &Parser::parseDef}, {"if", &Parser::parseIf},         {"while", &Parser::parseWhile},
        {"for", &Parser::parseFor}, {"switch", &Parser::parseSwitch}, {"try", &Parser::parseTry},
    };
    // Set before the dispatch, because each branch returns directly.
    isBlock = true;
    for (const auto& [word, parse] : kBlockStatements)
        if (isWord(word))
            return (this->*parse)();
    if (isPunct(P::LBrace))
        return parseScopedBlock("block");
    isBlock = false;
    if (isWord("return"))
        return parseReturn();
    if (isWord("break"))
        return node(NodeKind::Break, next());
    if (isWord("continue"))
        return node(NodeKind::Continue, next());
    return parseExpression(true);
}

// Opens no scope of its own. A function body uses the scope of its new frame, and a catch body the
// one that already holds the caught variable.
NodePtr Parser::parseBlock(const char* what)
{
    std::string incomplete = std::string("Incomplete '") + what + "' block";
    skipNewlines();
    if (!isPunct(P::LBrace))
        fail(incomplete);
    next();
    NodePtr body = parseStatements(true);
    if (!accept(P::RBrace))
        fail(incomplete);
    return body;
}

NodePtr Parser::parseScopedBlock(const char* what)
{
    pushScope();
    NodePtr body = parseBlock(what);
    popScope();
    return body;
}

NodePtr Parser::parseDef()
{
    auto def = node(NodeKind::Def, next());
    const Token& name = next();
    checkName(name);
    def->symbol = names_.intern(name.text);
    auto info = std::make_shared<FunctionInfo>();
    info->name = std::string(name.text);
    // The parameter list is optional: "def f { ... }" defines a function without parameters.
    if (isPunct(P::LParen))
        parseParams(*info);
    if (isPunct(P::Colon))
        fail("Function guards are not supported");
    // The frame opened for the body points at info and counts slots in it, so slotCount is final
    // only after this call.
    adopt(*def, parseFunctionBody(*info, "def"));
    def->function = std::move(info);
    return def;
}

void Parser::parseParams(FunctionInfo& info)
{
    expect(P::LParen, "Incomplete function definition");
    skipNewlines();
    if (accept(P::RParen))
        return;
    for (;;) {
        skipNewlines();
        Param param;
        const Token& first = next();
        checkName(first);
        // Two identifiers in a row are a type and a name, one alone is just a name. After a comma
        // another parameter must follow, since the loop goes straight to checkName().
        if (peek().kind == Tok::Ident) {
            param.typeName = std::string(first.text);
            const Token& second = next();
            checkName(second);
            param.symbol = names_.intern(second.text);
        } else {
            param.symbol = names_.intern(first.text);
        }
        info.params.push_back(std::move(param));
        skipNewlines();
        if (accept(P::Comma))
            continue;
        expect(P::RParen, "Missing closing parenthesis ')'");
        return;
    }
}

NodePtr Parser::parseFunctionBody(FunctionInfo& info, const char* what)
{
    // The new frame hides the locals of the enclosing function. Parameters are declared first and
    // captures next: with two parameters and one capture they get slots 0, 1 and 2, and the first
    // local gets 3.
    frames_.emplace_back(&info);
    bool redefined = false;
    // The redefined result is ignored: of two parameters with the same name each has its own slot,
    // and the body sees the later one.
    for (const Param& p : info.params)
        declareLocal(p.symbol, redefined);
    for (int32_t symbol : info.captureSymbols)
        declareLocal(symbol, redefined);
    NodePtr body = parseBlock(what);
    frames_.pop_back();
    return body;
}

// An else-if chain is parsed in a loop, each link inside the scope of the
// ones before, and counts as one level of nesting however long it is.
NodePtr Parser::parseIf()
{
    std::vector<NodePtr> chain;
    NodePtr last = nullptr;
    for (;;) {
        auto n = node(NodeKind::If, next());
        chain.push_back(n);
        expect(P::LParen, "Incomplete 'if' expression");
        // Holds what the condition declares, and stays open until the chain is built, so the name
        // is visible in this body and in the else branches after it.
        pushScope();
        adopt(*n, parseExpression(true));
        skipNewlines();
        expect(P::RParen, "Missing closing parenthesis ')'");
        adopt(*n, parseScopedBlock("if"));
        size_t save = pos_;
        // Looks past line ends for an else. If none comes, the position goes back and the newlines
        // are left for the caller.
        skipNewlines();
        if (!isWord("else")) {
            pos_ = save;
            break;
        }
        next();
        if (!isWord("if")) {
            last = parseScopedBlock("else");
            break;
        }
    }
    // Inside out: each link takes the rest of the chain as its else.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // For "if A, else if B, else C" the chain is [A, B] and last is C: B adopts C as a nested
        // block, then A takes B as a link, which adds no depth.
        if (last) {
            if (last->kind == NodeKind::If)
                adoptLink(**it, last);
            else
                adopt(**it, last);
        }
        last = *it;
        // One for each pushScope() in the loop above, innermost first.
        popScope();
    }
    return last;
}

NodePtr Parser::parseWhile()
{
    auto n = node(NodeKind::While, next());
    expect(P::LParen, "Incomplete 'while' expression");
    // Assignment is not allowed here, so an "=" in the condition fails at the expected
    // parenthesis.
    adopt(*n, parseExpression(false));
    skipNewlines();
    expect(P::RParen, "Missing closing parenthesis ')'");
    adopt(*n, parseScopedBlock("while"));
    return n;
}

NodePtr Parser::parseFor()
{
    const Token& at = next();
    expect(P::LParen, "Incomplete 'for' expression");
    // Surrounds the body's own scope, so that loop variables are visible in the whole statement
    // and gone after it.
    pushScope();
    NodePtr n = nullptr;
    // A name followed by a colon marks the range form. ":=" is a token of its own, so a reference
    // assignment is not mistaken for it.
    if (peek().kind == Tok::Ident && isPunct(P::Colon, 1)) {
        n = node(NodeKind::ForRange, at);
        const Token& name = next();
        checkName(name);
        next();
        n->symbol = names_.intern(name.text);
        bool redefined = false;
        n->slot = declareLocal(n->symbol, redefined);
        adopt(*n, parseExpression(false));
    } else {
        n = node(NodeKind::For, at);
        // The first two parts each end with a semicolon and the third at the parenthesis. An
        // omitted part is adopted as null, so the body is child 3 in every plain for loop.
        for (int part = 0; part < 2; ++part) {
            adopt(*n, peek().kind == Tok::Semicolon ? nullptr : parseExpression(true));
            if (peek().kind != Tok::Semicolon)
                fail("Incomplete 'for' expression");
            next();
        }
        adopt(*n, isPunct(P::RParen) ? nullptr : parseExpression(true));
    }
    skipNewlines();
    expect(P::RParen, "Missing closing parenthesis ')'");
    adopt(*n, parseScopedBlock("for"));
    popScope();
    return n;
}

NodePtr Parser::parseSwitch()
{
    auto n = node(NodeKind::Switch, next());
    expect(P::LParen, "Incomplete 'switch' expression");
    adopt(*n, parseExpression(false));
    expect(P::RParen, "Missing closing parenthesis ')'");
    skipNewlines();
    expect(P::LBrace, "Incomplete 'switch' block");
    for (;;) {
        while (peek().kind == Tok::Newline || peek().kind == Tok::Semicolon)
            next();
        if (accept(P::RBrace))
            return n;
        // A case holds its value and then its body; a default has the flag set and holds just the
        // body. The subject is the switch's first child, and the labels follow in source order.
        auto label = node(NodeKind::Block, peek());
        if (isWord("case")) {
            next();
            expect(P::LParen, "Incomplete 'case' expression");
            adopt(*label, parseExpression(false));
            expect(P::RParen, "Missing closing parenthesis ')'");
            adopt(*label, parseScopedBlock("case"));
        } else if (isWord("default")) {
            next();
            label->flag = true;
            adopt(*label, parseScopedBlock("default"));
        } else {
            fail("Incomplete 'switch' block");
        }
        // Adopted last, when the label has its children, so that their depth and size reach the
        // switch.
        adopt(*n, std::move(label));
    }
}

NodePtr Parser::parseTry()
{
    auto n = node(NodeKind::Try, next());
    adopt(*n, parseScopedBlock("try"));
    for (;;) {
        size_t save = pos_;
        skipNewlines();
        if (isWord("catch")) {
            auto clause = node(NodeKind::Block, next());
            // Opened before the variable is declared, so the name is visible in this clause alone.
            pushScope();
            if (accept(P::LParen)) {
                const Token& first = next();
                checkName(first);
                const Token* name = &first;
                // As with parameters, two identifiers are a type and a name. A catch without
                // parentheses declares nothing and keeps slot -1.
                if (peek().kind == Tok::Ident) {
                    clause->text = std::string(first.text);
                    name = &next();
                    checkName(*name);
                }
                clause->symbol = names_.intern(name->text);
                bool redefined = false;
                clause->slot = declareLocal(clause->symbol, redefined);
                expect(P::RParen, "Missing closing parenthesis ')'");
            }
            adopt(*clause, parseBlock("catch"));
            popScope();
            adopt(*n, std::move(clause));
        } else if (isWord("finally")) {
            next();
            // Says that the last child is the finally body, not another catch clause. Nothing may
            // follow it, so the statement ends here.
            n->flag = true;
            adopt(*n, parseScopedBlock("finally"));
            return n;
        } else {
            pos_ = save;
            return n;
        }
    }
}

NodePtr Parser::parseReturn()
{
    auto n = node(NodeKind::Return, next());
    // A bare return has no children.
    if (!atSeparator())
        adopt(*n, parseExpression(false));
    return n;
}

// ---- expressions

NodePtr Parser::parseExpression(bool allowAssign)
{
    NodePtr lhs = parseTernary();
    // When assignment is not allowed, the operator stays unread and the caller's next check deals
    // with it.
    if (!allowAssign || peek().kind != Tok::Punct)
        return lhs;
    for (const auto& a : kAssign) {
        if (a.punct != peek().punct)
            continue;
        Nest nest(*this);
        auto n = node(a.kind, next());
        n->op = static_cast<uint8_t>(a.op);
        skipNewlines();
        adopt(*n, std::move(lhs));
        // Recursing on the right side makes assignment group to the right: a = b = 1 is a = (b =
        // 1). The Nest above bounds a long run of them.
        adopt(*n, parseExpression(true));
        return n;
    }
    return lhs;
}

NodePtr Parser::parseTernary()
{
    NodePtr c = parseBinary(1);
    // Each finished ternary becomes the condition of the next, so a ? b : c ? d : e groups as (a ?
    // b : c) ? d : e.
    while (isPunct(P::Question)) {
        auto n = node(NodeKind::Ternary, next());
        skipNewlines();
        adopt(*n, std::move(c));
        adopt(*n, parseBinary(1));
        skipNewlines();
        expect(P::Colon, "Incomplete expression");
        skipNewlines();
        adopt(*n, parseBinary(1));
        c = std::move(n);
    }
    return c;
}

// A chain of one precedence (a + b + c ...) is a tree as deep as it is long:
// its links do not count as nesting, and the evaluator walks a long one in a
// loop (flag marks where that pays).
NodePtr Parser::parseBinary(int minPrecedence)
{
    NodePtr lhs = parseUnary();
    for (size_t links = 0;; ++links) {
        const BinaryOperator* b = binaryOperator(peek());
        // An operator that binds more loosely is left for an outer call. As the right operand
        // accepts only tighter ones, equal operators group to the left: a - b - c is (a - b) - c.
        if (!b || b->precedence < minPrecedence)
            return lhs;
        auto n = node(b->kind, next());
        n->op = static_cast<uint8_t>(b->op);
        skipNewlines();
        // links > 0 means that this loop built the left side itself. A parenthesised sum as the
        // first operand is real nesting and goes through adopt(), as do all && and || nodes.
        bool link = links > 0 && b->kind == NodeKind::Binary && lhs->kind == NodeKind::Binary;
        n->flag = link && links >= kChainLoop;
        if (link)
            adoptLink(*n, std::move(lhs));
        else
            adopt(*n, std::move(lhs));
        adopt(*n, parseBinary(b->precedence + 1));
        markVariableAndInt(*n);
        lhs = std::move(n);
    }
}

void Parser::markVariableAndInt(Node& n)
{
    const Node& x = *n.kids[0];
    const Node& y = *n.kids[1];
    // Just the order variable, then literal, qualifies: i < 10 is marked, 10 > i is not. Only type
    // Int is taken, so the value fits the 32-bit field. A folded negative works too: n + -1 stores
    // -1.
    if (n.kind != NodeKind::Binary || n.flag || x.kind != NodeKind::Local || y.kind != NodeKind::Literal ||
        y.constant->v.type != Type::Int)
        return;
    n.slot = x.slot;
    n.number = static_cast<int32_t>(y.constant->v.i);
}

NodePtr Parser::parseUnary()
{
    if (peek().kind == Tok::Punct) {
        for (const auto& p : kPrefix) {
            if (p.punct != peek().punct)
                continue;
            Nest nest(*this);
            auto n = node(p.kind, next());
            n->op = static_cast<uint8_t>(p.op);
            // Recurses before postfix parsing, so a suffix binds tighter than the sign: -5.abs()
            // negates the result of the call, and the literal is not folded.
            NodePtr operand = parseUnary();
            if (p.kind == NodeKind::Unary && p.op == UnOp::Neg && foldNegation(*operand)) {
                // The folded literal starts at the sign, so it takes the operator's position. The
                // unary node is simply left in the arena, which frees it with the rest.
                operand->line = n->line;
                operand->column = n->column;
                return operand;
            }
            adopt(*n, std::move(operand));
            return n;
        }
    }
    return parsePostfix();
}

NodePtr Parser::parsePostfix()
{
    NodePtr e = parsePrimary();
    for (;;) {
        // The parenthesis must be on the same line as the callee: after a newline the token here
        // is Newline, and a new statement begins.
        if (isPunct(P::LParen)) {
            auto call = node(NodeKind::Call, peek());
            // A call is reported at its callee, not at the parenthesis.
            call->line = e->line;
            call->column = e->column;
            adopt(*call, std::move(e));
            parseArguments(*call);
            e = std::move(call);
        } else if (isPunct(P::LBracket)) {
            Nest nest(*this);
            auto index = node(NodeKind::Index, next());
            adopt(*index, std::move(e));
            skipNewlines();
            adopt(*index, parseExpression(false));
            skipNewlines();
            expect(P::RBracket, "Missing closing square bracket ']'");
            e = std::move(index);
        } else if (isPunct(P::Dot) || (peek().kind == Tok::Newline && isPunct(P::Dot, 1))) {
            // A line that starts with a dot continues the expression above it.
            skipNewlines();
            auto method = node(NodeKind::MethodCall, next());
            const Token& name = next();
            // Reserved words are allowed as member names, since the dot already rules out a
            // keyword.
            if (name.kind != Tok::Ident)
                failAt("Incomplete expression", name);
            method->symbol = names_.intern(name.text);
            adopt(*method, std::move(e));
            // Without parentheses the node has the object as its only child, the same shape as a
            // call with no arguments.
            if (isPunct(P::LParen))
                parseArguments(*method);
            e = std::move(method);
        } else {
            return e;
        }
    }
}

void Parser::parseArguments(Node& call)
{
    // The callee or object is already child 0, so argument i becomes child i + 1. The caller has
    // checked that the next token is the opening parenthesis.
    Nest nest(*this);
    next();
    skipNewlines();
    if (accept(P::RParen))
        return;
    for (;;) {
        skipNewlines();
        adopt(call, parseExpression(true));
        skipNewlines();
        if (accept(P::Comma))
            continue;
        expect(P::RParen, "Missing closing parenthesis ')'");
        return;
    }
}

NodePtr Parser::parsePrimary()
{
    // Each nested expression comes through here, so this count bounds parentheses, brackets and
    // lambdas alike.
    Nest nest(*this);
    const Token& t = peek();
    switch (t.kind) {
    case Tok::Number:
    case Tok::Char:
        return constant(next(), lexed_.numbers[t.index]);
    case Tok::String:
        return parseString();
    case Tok::Punct:
        if (t.punct == P::LParen) {
            next();
            skipNewlines();
            // Parentheses make no node; the grouping shows in the shape of the tree.
            NodePtr e = parseExpression(false);
            skipNewlines();
            expect(P::RParen, "Missing closing parenthesis ')'");
            return e;
        }
        if (t.punct == P::LBracket)
            return parseBracket();
        // Always throws, so control does not fall into the next case.
        fail("Incomplete expression");
    case Tok::Ident:
        // The words with a meaning of their own are tested before checkName(), which would refuse
        // them as reserved.
        if (t.text == "true" || t.text == "false")
            return constant(next(), Value::boolean(t.text == "true"));
        if (t.text == "fun")
            return parseLambda();
        if (t.text == "var" || t.text == "auto" || t.text == "global" || t.text == "GLOBAL")
            return parseDeclaration();
        checkName(t);
        return parseIdentifier();
    default:
        fail("Incomplete expression");
    }
}

NodePtr Parser::parseString()
{
    const Token& t = next();
    // This reference and t survive the swaps below, because swapping vectors exchanges their
    // buffers without moving the elements.
    const auto& parts = lexed_.strings[t.index];
    auto literal = [&](const std::string& text) {
        return constant(t, Value::object(Type::String, make<StringObj>(text)));
    };
    if (parts.size() == 1)
        return literal(parts[0].text);
    auto n = node(NodeKind::Interpolation, t);
    for (const StringPart& part : parts) {
        if (!part.isExpression) {
            // The lexer puts an empty literal around and between expressions; dropping it leaves
            // "${x}" with one child.
            if (!part.text.empty())
                adopt(*n, literal(part.text));
            continue;
        }
        LexedText inner = Lexer(part.text, part.line, part.column).run();
        // With the inner tokens in place of the outer ones, the usual methods parse the
        // expression, and it sees the same scopes as the code around the string. The outer lists
        // wait in inner, which also keeps the part's text alive for the inner tokens.
        std::swap(inner, lexed_);
        size_t save = pos_;
        pos_ = 0;
        try {
            NodePtr e = parseExpression(false);
            // The braces must hold exactly one expression; anything left over is an error.
            if (peek().kind != Tok::End)
                fail("Incomplete expression");
            adopt(*n, std::move(e));
        } catch (...) {
            std::swap(inner, lexed_);
            pos_ = save;
            throw;
        }
        std::swap(inner, lexed_);
        pos_ = save;
    }
    return n;
}

NodePtr Parser::parseBracket()
{
    const Token& at = next();
    skipNewlines();
    if (accept(P::RBracket))
        return node(NodeKind::VectorLiteral, at);
    // What the brackets mean is known only after the first element: ".." makes a range, ":" a map,
    // anything else a vector.
    NodePtr first = parseExpression(false);
    skipNewlines();
    NodePtr n = nullptr;
    if (accept(P::DotDot)) {
        n = node(NodeKind::RangeLiteral, at);
        adopt(*n, std::move(first));
        skipNewlines();
        adopt(*n, parseExpression(false));
        skipNewlines();
        expect(P::RBracket, "Missing closing square bracket ']'");
        return n;
    }
    bool isMap = isPunct(P::Colon);
    n = node(isMap ? NodeKind::MapLiteral : NodeKind::VectorLiteral, at);
    for (;;) {
        if (isMap) {
            expect(P::Colon, "Incomplete map pair");
            skipNewlines();
            // Keys and values alternate among the children, so a map of two pairs has four.
            adopt(*n, std::move(first));
            adopt(*n, parseExpression(false));
        } else {
            adopt(*n, std::move(first));
        }
        skipNewlines();
        if (accept(P::RBracket))
            return n;
        expect(P::Comma, "Missing closing square bracket ']'");
        skipNewlines();
        // Another element must follow a comma, so a closing bracket here fails in parsePrimary().
        first = parseExpression(false);
        skipNewlines();
    }
}

NodePtr Parser::parseLambda()
{
    auto n = node(NodeKind::Lambda, next());
    auto info = std::make_shared<FunctionInfo>();
    info->name = "lambda";
    if (accept(P::LBracket)) {
        skipNewlines();
        while (!accept(P::RBracket)) {
            const Token& name = next();
            checkName(name);
            int32_t symbol = names_.intern(name.text);
            info->captureSymbols.push_back(symbol);
            // Looked up while the defining function's frame is still the innermost;
            // parseFunctionBody() pushes the lambda's own. The two capture lists stay parallel,
            // entry by entry.
            info->captureSources.push_back(findLocal(symbol));
            skipNewlines();
            // The comma is optional before the closing bracket, so a trailing one is accepted in a
            // capture list.
            if (!accept(P::Comma) && !isPunct(P::RBracket))
                fail("Missing closing square bracket ']'");
            skipNewlines();
        }
    }
    parseParams(*info);
    adopt(*n, parseFunctionBody(*info, "fun"));
    n->function = std::move(info);
    return n;
}

// Yields just the declaration. In "var x = 1" it becomes the left side of an Assign node, because
// parseExpression() reads the "=" afterwards.
NodePtr Parser::parseDeclaration()
{
    const Token& word = next();
    bool isGlobal = word.text == "global" || word.text == "GLOBAL";
    bool isRef = accept(P::Amp);
    const Token& name = next();
    checkName(name);
    NodePtr n = nullptr;
    if (isGlobal) {
        n = node(isRef ? NodeKind::GlobalRefDecl : NodeKind::GlobalDecl, word);
    } else {
        n = node(isRef ? NodeKind::RefDecl : NodeKind::VarDecl, word);
    }
    n->symbol = names_.intern(name.text);
    // Globals get a symbol but no slot, as they are not part of any frame.
    if (!isGlobal) {
        bool redefined = false;
        n->slot = declareLocal(n->symbol, redefined);
        n->flag = redefined;
    }
    return n;
}

NodePtr Parser::parseIdentifier()
{
    const Token& t = next();
    int32_t symbol = names_.intern(t.text);
    int32_t slot = findLocal(symbol);
    // Inside a function, an undeclared `this` names its first parameter.
    if (slot < 0 && t.text == "this" && !frames_.back().info->params.empty())
        slot = 0;
    // A slot decides for the frame; otherwise the symbol is looked up when the code runs.
    auto n = node(slot >= 0 ? NodeKind::Local : NodeKind::Name, t);
    n->symbol = symbol;
    n->slot = slot;
    return n;
}

} // namespace script
