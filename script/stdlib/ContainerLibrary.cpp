/*
 * Registers the script functions that work on vectors, maps and pairs, each as a lambda over the
 * container object. Those whose work grows with the container or key mostly charge the evaluator
 * before doing it, and growth is checked against the container size limit first. After each change
 * to a container's items comes Memory::settle on that container, so a new function that changes
 * items needs the same call. Bad indexes, empty vectors and missing keys end in throwHost.
 */
#include "script/stdlib/ContainerLibrary.h"

#include "script/eval/Registrar.h"

namespace script {

namespace {

// An index must lie in [0, last]; last is size for an insertion.
void checkIndex(int64_t index, size_t last, const char* what)
{
    if (index < 0 || static_cast<uint64_t>(index) > last)
        Evaluator::throwHost("out_of_range", std::string(what) + ": index out of range");
}

BoxRef endElement(VectorObj& v, bool front)
{
    if (v.items.empty())
        Evaluator::throwHost("range_error", "Container empty");
    return front ? v.items.front() : v.items.back();
}

void installVector(Registrar& e, Evaluator* ev)
{
    e.addFunction("Vector", [] { return Value::object(Type::Vector, make<VectorObj>()); });
    e.addFunction("size", [](VectorObj& v) { return v.items.size(); });
    e.addFunction("empty", [](VectorObj& v) { return v.items.empty(); });
    e.addFunction("clear", [ev](VectorObj& v) {
        ev->chargeElements(v.items.size());
        v.items.clear();
        Memory::settle(v);
    });
    e.addFunction("push_back", [ev](VectorObj& v, Box& x) {
        ev->checkContainerSize(v.items.size() + 1);
        v.items.push_back(var(ev->elementCopy(x)));
        Memory::settle(v);
    });
    // endElement is called only for its throw on an empty vector, since pop_back on an empty
    // std::vector is undefined.
    e.addFunction("pop_back", [](VectorObj& v) {
        endElement(v, false);
        v.items.pop_back();
        Memory::settle(v);
    });
    e.addFunction("front", [](VectorObj& v) { return endElement(v, true); });
    e.addFunction("back", [](VectorObj& v) { return endElement(v, false); });
    e.addFunction("insert_at", [ev](VectorObj& v, int64_t i, Box& x) {
        checkIndex(i, v.items.size(), "insert_at");
        ev->checkContainerSize(v.items.size() + 1);
        // Charges for the elements that shift up: with 10 elements and i = 7, that is 3.
        ev->chargeElements(v.items.size() - static_cast<size_t>(i));
        v.items.insert(v.items.begin() + i, var(ev->elementCopy(x)));
        Memory::settle(v);
    });
    e.addFunction("erase_at", [ev](VectorObj& v, int64_t i) {
        // Without this test, size() - 1 would wrap to the largest size_t for an empty vector, and
        // checkIndex would let any non-negative index through.
        if (v.items.empty())
            Evaluator::throwHost("out_of_range", "erase_at: index out of range");
        checkIndex(i, v.items.size() - 1, "erase_at");
        ev->chargeElements(v.items.size() - static_cast<size_t>(i));
        v.items.erase(v.items.begin() + i);
        Memory::settle(v);
    });
    e.addFunction("resize", [ev](VectorObj& v, size_t n) {
        ev->checkContainerSize(n);
        // The size check comes first, so an n over the limit is refused before it is multiplied or
        // allocated.
        ev->charge(n * 32);
        size_t old = v.items.size();
        v.items.resize(n);
        // Each added slot gets a box of its own, so that new elements don't share one.
        for (size_t i = old; i < n; ++i)
            v.items[i] = var(Value());
        Memory::settle(v);
    });
}

void installMap(Registrar& e, Evaluator* ev)
{
    e.addFunction("Map", [] { return Value::object(Type::Map, make<MapObj>()); });
    e.addFunction("size", [](MapObj& m) { return m.items.size(); });
    e.addFunction("empty", [](MapObj& m) { return m.items.empty(); });
    e.addFunction("clear", [ev](MapObj& m) {
        ev->chargeElements(m.items.size());
        m.clear();
        Memory::settle(m);
    });
    e.addFunction("count", [ev](MapObj& m, const std::string& k) {
        ev->charge(k.size());
        return m.items.count(k);
    });
    e.addFunction("erase", [ev](MapObj& m, const std::string& k) {
        ev->charge(k.size());
        size_t n = m.erase(k);
        Memory::settle(m);
        return n;
    });
    e.addFunction("at", [ev](MapObj& m, const std::string& k) {
        ev->charge(k.size());
        auto it = m.items.find(k);
        if (it == m.items.end())
            Evaluator::throwHost("out_of_range", "map::at");
        return it->second;
    });
    // Keys already in m keep their values: inserting {b:3, c:4} into {a:1, b:2} gives {a:1, b:2,
    // c:4}. Settling after each entry keeps the account right even if the size check throws
    // midway, as entries added by then stay.
    e.addFunction("insert", [ev](MapObj& m, MapObj& other) {
        ev->chargeElements(other.items.size());
        for (const auto& [key, box] : other.items) {
            if (m.items.count(key))
                continue;
            ev->checkContainerSize(m.items.size() + 1);
            m.at(key) = var(ev->copyOf(box->v));
            Memory::settle(m);
        }
    });
    e.addFunction("first", [](PairObj& p) { return p.first; });
    e.addFunction("second", [](PairObj& p) { return p.second; });
}

} // namespace

void ContainerLibrary::install(Registrar& e)
{
    // The lambdas keep this pointer, so the evaluator must outlive the functions registered here.
    Evaluator* ev = &e.evaluator();
    installVector(e, ev);
    installMap(e, ev);
}

} // namespace script
