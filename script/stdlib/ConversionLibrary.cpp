/*
 * Gives scripts their numeric casts, copying, type and null tests, error raising, and text and
 * JSON output. install takes the evaluator from the registrar once and passes it to three helpers,
 * whose lambdas capture that raw pointer, so the evaluator must outlive the functions registered.
 * JSON work is charged to the evaluator by text length: before parsing, but after writing, when
 * the length is known.
 */
#include "script/stdlib/ConversionLibrary.h"

#include "script/eval/Registrar.h"
#include "script/eval/ScriptThrow.h"
#include "script/stdlib/Json.h"

#include <ostream>
#include <limits>

namespace script {

namespace {

struct Cast {
    const char* name;
    Type type;
};

constexpr Cast kCasts[] = {
    {"int", Type::Int},
    {"unsigned_int", Type::UInt},
    {"long", Type::Long},
    {"long_long", Type::LongLong},
    {"unsigned_long", Type::ULong},
    {"size_t", Type::ULong},
    {"uint32_t", Type::UInt},
    {"int64_t", Type::Long},
    {"double", Type::Double},
    {"float", Type::Float},
    {"long_double", Type::LongDouble},
    {"char", Type::Char},
};

bool isNull(const Box& b)
{
    // The type is tested first because only a Native value may be read as a NativeObj.
    return b.v.type == Type::Undef || (b.v.type == Type::Native && b.v.as<NativeObj>()->ptr == nullptr);
}

void installTypes(Registrar& e, Evaluator* ev)
{
    for (const Cast& c : kCasts) {
        // Copied for the lambda, which is called long after this loop has ended.
        Type t = c.type;
        std::string name = c.name;
        e.addFunction(c.name, [t, name, ev](Box& b) {
            const Box* args[] = {&b};
            if (!isNumeric(b.v.type))
                ev->failCalling(name, args, 1);
            return Values::convert(b.v, t);
        });
    }
    e.addFunction("to_string", [ev](const Value& v) { return ev->toString(v); });
    // A copy of its own, as a variable's; a host object has none.
    e.addFunction("clone", [ev](const Value& v) {
        if (v.type == Type::Native)
            Evaluator::fail("Unable to find appropriate'=' operator.");
        return ev->copyOf(v);
    });
    e.addFunction("type_name", [ev](const Value& v) { return ev->typeName(v); });
    e.addFunction("is_type", [ev](const Value& v, const std::string& name) {
        TypeId id = 0;
        // Error values are matched by class name and never reach the type table.
        if (v.type == Type::Error)
            return ev->isErrorClass(v.as<ErrorObj>()->className, name);
        // An unknown name gives false, not an error; id counts only once byName has succeeded.
        return ev->types().byName(name, id) && id == Values::typeOf(v);
    });
    // Also true for undefined values, while is_var_undef is false for a null host pointer.
    e.addFunction("is_var_null", [](Box& b) { return isNull(b); });
    e.addFunction("is_var_undef", [](Box& b) { return b.v.type == Type::Undef; });
    e.addGlobal("Infinity", std::numeric_limits<double>::infinity());
    e.addGlobal("NaN", std::numeric_limits<double>::quiet_NaN());
}

void installErrors(Registrar& e, Evaluator* ev)
{
    // Whatever value the script passes is thrown as it is, not just error objects.
    e.addFunction("throw", [](const Value& v) { throw ScriptThrow{v}; });
    e.addFunction("runtime_error",
                  [ev](const std::string& what) { return ev->makeError("runtime_error", what, what); });
    e.addFunction("what", [](ErrorObj& err) { return err.what; });
    e.addFunction("reason", [](ErrorObj& err) { return err.reason; });
}

void installOutput(Registrar& e, Evaluator* ev)
{
    e.addFunction("print", [ev](const Value& v) { ev->output() << ev->toString(v) << '\n' << std::flush; });
    e.addFunction("puts", [ev](const Value& v) { ev->output() << ev->toString(v) << std::flush; });
    e.addFunction("from_json", [ev](const std::string& s) {
        ev->charge(s.size());
        return Json::parse(s);
    });
    e.addFunction("to_json", [ev](const Value& v) {
        // The limit is passed down so that writing stops early on an oversized text.
        std::string out = Json::write(v, ev->limits().maxStringBytes);
        ev->chargeText(v, out.size());
        return out;
    });
}

} // namespace

void ConversionLibrary::install(Registrar& e)
{
    Evaluator* ev = &e.evaluator();
    installTypes(e, ev);
    installErrors(e, ev);
    installOutput(e, ev);
}

} // namespace script
