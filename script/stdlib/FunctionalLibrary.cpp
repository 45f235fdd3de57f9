/*
 * Runs script callbacks over vectors and strings, slices and joins vectors, reduces and compares
 * values, and offers the operators as functions. Most results are gathered in a Results object,
 * with each element copied into a box of its own, so changing a result leaves the source vector as
 * it was. Callbacks go through call, and their yes-or-no answers through truth. Loops that run a
 * callback use an index and read the size again on each pass, because the callback may change the
 * vector and invalidate an iterator.
 */
#include "script/stdlib/FunctionalLibrary.h"

#include "script/eval/Registrar.h"
#include "script/eval/Arithmetic.h"

namespace script {

namespace {

BoxRef call(Evaluator* ev, const Value& f, std::initializer_list<BoxRef> args)
{
    // The list holds its own references, so an argument's box stays alive even if the callback
    // removes it from its container.
    std::vector<BoxRef> list(args);
    return ev->callValue(f, list.data(), list.size());
}

BoxRef character(char c)
{
    // Going through signed char gives the same value whether or not plain char is signed: byte
    // 0xE9 becomes -23 everywhere.
    return temp(Value::signedOf(Type::Char, static_cast<signed char>(c)));
}

bool truth(Evaluator* ev, const BoxRef& b)
{
    (void)ev;
    // Numbers are not taken as conditions: a callback that returns 1 fails here.
    if (b->v.type != Type::Bool)
        Evaluator::fail("Condition not boolean");
    return b->v.b;
}

// Takes over the boxes as given, so callers copy the elements first where the new vector must not
// share them.
Value vectorOf(std::vector<BoxRef> items)
{
    auto v = make<VectorObj>();
    v->items = std::move(items);
    return Value::object(Type::Vector, v);
}

// A result built element by element, metered as it grows, so that a copy of
// a large container ends on the memory budget before it is far past it.
class Results {
public:
    Results() : v_(make<VectorObj>()) { }
    void push_back(BoxRef item)
    {
        v_->items.push_back(std::move(item));
        // Settling on every push would cost too much for what it tells, so it happens at multiples
        // of kSettleEvery; a shorter result is never settled here.
        if (v_->items.size() % Memory::kSettleEvery == 0)
            Memory::settle(*v_);
    }
    Value done() const { return Value::object(Type::Vector, v_); }

private:
    Ref<VectorObj> v_;
};

// Needed even for a callback's result, since a callback may hand back the very box it was given.
BoxRef copyOf(Evaluator* ev, const BoxRef& b)
{
    return var(ev->copyOf(b->v));
}

// The order lt and gt give: numbers and strings by value, other pairs of
// types by their names.
int order(Evaluator* ev, const Value& a, const Value& b)
{
    // Charged before comparing, since the cost depends on the operands.
    ev->chargeCompare(a, b);
    bool comparable = (isNumeric(a.type) && isNumeric(b.type)) || (a.type == Type::String && b.type == Type::String);
    // A number against a string is decided by type name alone, and two values of other types that
    // share a type name tie at 0.
    if (!comparable) {
        int c = ev->typeName(a).compare(ev->typeName(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Less is asked both ways: 1 and 2 give -1, 2 and 1 give 1, and when neither is less the
    // result is 0.
    if (Arithmetic::compare(BinOp::Less, a, b))
        return -1;
    return Arithmetic::compare(BinOp::Less, b, a) ? 1 : 0;
}

bool equal(const Value& a, const Value& b)
{
    bool ok = true;
    bool same = Values::equals(a, b, ok);
    // If equals clears ok, the pair counts as unequal and no error is raised.
    return ok && same;
}

void installTransforms(Registrar& e, Evaluator* ev)
{
    e.addFunction("for_each", [ev](VectorObj& c, const Value& f) {
        for (size_t i = 0; i < c.items.size(); ++i)
            call(ev, f, {c.items[i]});
    });
    e.addFunction("map", [ev](VectorObj& c, const Value& f) {
        Results out;
        for (size_t i = 0; i < c.items.size(); ++i)
            out.push_back(copyOf(ev, call(ev, f, {c.items[i]})));
        return out.done();
    });
    // A string's characters, each a char, as a ranged for gives them.
    e.addFunction("for_each", [ev](const std::string& s, const Value& f) {
        for (size_t i = 0; i < s.size(); ++i)
            call(ev, f, {character(s[i])});
    });
    e.addFunction("map", [ev](const std::string& s, const Value& f) {
        Results out;
        for (size_t i = 0; i < s.size(); ++i)
            out.push_back(copyOf(ev, call(ev, f, {character(s[i])})));
        return out.done();
    });
    e.addFunction("filter", [ev](VectorObj& c, const Value& f) {
        Results out;
        for (size_t i = 0; i < c.items.size(); ++i)
            if (truth(ev, call(ev, f, {c.items[i]})))
                out.push_back(copyOf(ev, c.items[i]));
        return out.done();
    });
    e.addFunction("foldl", [ev](VectorObj& c, const Value& f, const Value& init) {
        // Starts from a copy, so a callback that changes its accumulator leaves init alone. With
        // addition, [1, 2, 3] and 0 run as ((0 + 1) + 2) + 3.
        BoxRef acc = var(ev->copyOf(init));
        for (size_t i = 0; i < c.items.size(); ++i)
            acc = call(ev, f, {acc, c.items[i]});
        return acc;
    });
    e.addFunction("reduce", [ev](VectorObj& c, const Value& f) {
        // With no starting value there is nothing to return for an empty vector.
        if (c.items.empty())
            Evaluator::throwHost("range_error", "Container empty");
        // The first element is the starting value, so a vector of one returns it without calling
        // f.
        BoxRef acc = c.items[0];
        for (size_t i = 1; i < c.items.size(); ++i)
            acc = call(ev, f, {acc, c.items[i]});
        return acc;
    });
    e.addFunction("zip_with", [ev](const Value& f, VectorObj& a, VectorObj& b) {
        Results out;
        // Stops at the shorter vector; the extra elements of the longer are ignored.
        for (size_t i = 0; i < a.items.size() && i < b.items.size(); ++i)
            out.push_back(copyOf(ev, call(ev, f, {a.items[i], b.items[i]})));
        return out.done();
    });
}

void installSlices(Registrar& e, Evaluator* ev)
{
    e.addFunction("take", [ev](VectorObj& c, size_t n) {
        Results out;
        // An n beyond the size takes the whole vector.
        for (size_t i = 0; i < c.items.size() && i < n; ++i)
            out.push_back(copyOf(ev, c.items[i]));
        return out.done();
    });
    e.addFunction("drop", [ev](VectorObj& c, size_t n) {
        Results out;
        // An n at or beyond the size gives an empty vector.
        for (size_t i = n; i < c.items.size(); ++i)
            out.push_back(copyOf(ev, c.items[i]));
        return out.done();
    });
    e.addFunction("take_while", [ev](VectorObj& c, const Value& f) {
        Results out;
        // The size test comes first, so f is never called past the end. The first element f
        // rejects ends the loop, and later ones are not tested.
        for (size_t i = 0; i < c.items.size() && truth(ev, call(ev, f, {c.items[i]})); ++i)
            out.push_back(copyOf(ev, c.items[i]));
        return out.done();
    });
    e.addFunction("drop_while", [ev](VectorObj& c, const Value& f) {
        size_t i = 0;
        // Only the leading run is tested. For [1, 2, 5, 1] and "less than 3" this stops at index
        // 2, and the result is [5, 1], with the last 1 kept.
        while (i < c.items.size() && truth(ev, call(ev, f, {c.items[i]})))
            ++i;
        Results out;
        for (; i < c.items.size(); ++i)
            out.push_back(copyOf(ev, c.items[i]));
        return out.done();
    });
    e.addFunction("concat", [ev](VectorObj& a, VectorObj& b) {
        // Checked before any copying, so an oversized result is refused up front.
        ev->checkContainerSize(a.items.size() + b.items.size());
        Results out;
        for (const auto* side : {&a, &b})
            for (const BoxRef& item : side->items)
                out.push_back(copyOf(ev, item));
        return out.done();
    });
    e.addFunction("zip", [ev](VectorObj& a, VectorObj& b) {
        Results out;
        // Each pair is a Vector of two copied elements.
        for (size_t i = 0; i < a.items.size() && i < b.items.size(); ++i)
            out.push_back(var(vectorOf({copyOf(ev, a.items[i]), copyOf(ev, b.items[i])})));
        return out.done();
    });
    e.addFunction("collate", [ev](const Value& a, const Value& b) {
        return vectorOf({var(ev->copyOf(a)), var(ev->copyOf(b))});
    });
    e.addFunction("generate_range", [ev](int64_t from, int64_t to) {
        Results out;
        // Both ends are included: 3 to 5 is 5 - 3 + 1 = 3 elements, checked and charged before
        // they are built. When from is above to, the result is empty and nothing is charged.
        if (from <= to) {
            ev->checkContainerSize(static_cast<uint64_t>(to - from) + 1);
            ev->chargeElements(static_cast<size_t>(to - from) + 1);
        }
        for (int64_t i = from; i <= to; ++i)
            out.push_back(var(Value::signedOf(Type::Int, static_cast<int32_t>(i))));
        return out.done();
    });
}

// The operators as functions, for `+` and its kin.
void installOperators(Registrar& e, Evaluator* ev)
{
    // Walks the enum by number, so the operators from Add up to Count must be contiguous and each
    // needs a spelling. One placed before Add gets no function.
    for (auto op = static_cast<size_t>(BinOp::Add); op < static_cast<size_t>(BinOp::Count); ++op) {
        auto binop = static_cast<BinOp>(op);
        e.addFunction(Arithmetic::spelling(binop), [ev, binop](const Value& a, const Value& b) {
            ev->chargeCompare(a, b);
            return Arithmetic::binary(binop, a, b, ev->limits().maxStringBytes);
        });
    }
    e.addFunction("!", [](const Value& a) { return Arithmetic::unary(UnOp::Not, a); });
}

void installReductions(Registrar& e, Evaluator* ev)
{
    // Shared by sum and product. It adds up in double even for integers, so the sum of [1, 2] is
    // the double 3. An empty vector gives the start value, 0 or 1.
    auto fold = [ev](VectorObj& c, double start, bool product) {
        ev->chargeElements(c.items.size());
        double acc = start;
        for (const BoxRef& item : c.items) {
            if (!isNumeric(item->v.type))
                Evaluator::fail("Error with numeric operator calling: " + std::string(product ? "*" : "+"));
            double x = Values::get<double>(item->v);
            acc = product ? acc * x : acc + x;
        }
        return acc;
    };
    e.addFunction("sum", [fold](VectorObj& c) { return fold(c, 0.0, false); });
    e.addFunction("product", [fold](VectorObj& c) { return fold(c, 1.0, true); });
    e.addFunction("join", [ev](VectorObj& c, const std::string& sep) {
        std::string out;
        for (size_t i = 0; i < c.items.size(); ++i) {
            // The separator goes before each element but the first, so one element has none.
            out += (i ? sep : "") + ev->toString(c.items[i]->v);
            // Checked on each pass, so a long join stops soon after the limit and not at the end.
            ev->checkStringSize(out.size());
        }
        ev->charge(out.size());
        return out;
    });
    e.addFunction("contains", [ev](VectorObj& c, const Value& x) {
        for (const BoxRef& item : c.items) {
            // Charged one at a time, so an early match pays only for the elements looked at.
            ev->chargeElements(1);
            ev->chargeCompare(item->v, x);
            if (equal(item->v, x))
                return true;
        }
        return false;
    });
    e.addFunction("contains", [ev](VectorObj& c, const Value& x, const Value& cmp) {
        for (size_t i = 0; i < c.items.size(); ++i)
            if (truth(ev, call(ev, cmp, {c.items[i], var(x)})))
                return true;
        return false;
    });
    // On a tie both max and min return a, which is why min swaps the operands and still tests for
    // less.
    e.addFunction("max", [ev](const Value& a, const Value& b) { return order(ev, a, b) < 0 ? b : a; });
    e.addFunction("min", [ev](const Value& a, const Value& b) { return order(ev, b, a) < 0 ? b : a; });
    e.addFunction("eq", [ev](const Value& a, const Value& b) {
        ev->chargeCompare(a, b);
        return equal(a, b);
    });
    e.addFunction("lt", [ev](const Value& a, const Value& b) { return order(ev, a, b) < 0; });
    e.addFunction("gt", [ev](const Value& a, const Value& b) { return order(ev, a, b) > 0; });
    // Tested against 0 because the remainder of a negative odd number is -1.
    e.addFunction("odd", [](int64_t x) { return x % 2 != 0; });
    e.addFunction("even", [](int64_t x) { return x % 2 == 0; });
}

} // namespace

void FunctionalLibrary::install(Registrar& e)
{
    Evaluator* ev = &e.evaluator();
    installTransforms(e, ev);
    installSlices(e, ev);
    installReductions(e, ev);
    installOperators(e, ev);
}

} // namespace script
