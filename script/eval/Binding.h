#pragma once
// How C++ signatures meet script values: what each parameter type accepts
// and how it is read from a box, how each result type becomes a value. The
// host registers plain functions, members and lambdas; these traits deduce
// the rest.

#include "script/eval/Evaluator.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>

namespace script {

template <class T>
constexpr Type builtinNumberType()
{
    if constexpr (std::is_same_v<T, bool>)
        return Type::Bool;
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>)
        return Type::Char;
    else if constexpr (std::is_same_v<T, float>)
        return Type::Float;
    else if constexpr (std::is_same_v<T, long double>)
        return Type::LongDouble;
    else if constexpr (std::is_floating_point_v<T>)
        return Type::Double;
    else if constexpr (std::is_same_v<T, long long>)
        return Type::LongLong;
    else if constexpr (std::is_signed_v<T> && sizeof(T) <= 4)
        return Type::Int;
    else if constexpr (std::is_signed_v<T>)
        return Type::Long;
    else if constexpr (sizeof(T) <= 4)
        return Type::UInt;
    else
        return Type::ULong;
}

template <class T>
struct HostClass {
    static TypeId id(Evaluator& ev) { return ev.types().hostType(std::type_index(typeid(T))); }
    // The object's pointer as a T*, through base relations; null stays null.
    static T* pointer(Evaluator& ev, const Box& b)
    {
        if (b.v.type == Type::Undef)
            return nullptr;
        if (b.v.type != Type::Native)
            Evaluator::fail("Expected a host object, got " + ev.typeName(b.v));
        auto* n = b.v.template as<NativeObj>();
        void* p = n->ptr;
        if (!ev.types().cast(n->type, id(ev), p))
            Evaluator::fail("Host object of type " + ev.typeName(b.v) + " is not a " + ev.types().name(id(ev)));
        return static_cast<T*>(p);
    }
    static T& reference(Evaluator& ev, const Box& b)
    {
        T* p = pointer(ev, b);
        if (!p)
            throw std::runtime_error("Attempted to dereference null Boxed_Value");
        return *p;
    }
};

template <class A, class = void>
struct ArgTraits;

template <class A>
struct ArgTraits<A, std::enable_if_t<std::is_arithmetic_v<std::decay_t<A>>>> {
    using T = std::decay_t<A>;
    static ParamType param(Evaluator&) { return {false, static_cast<TypeId>(builtinNumberType<T>()), false}; }
    static T get(Evaluator&, Box& b) { return Values::get<T>(b.v); }
};

template <>
struct ArgTraits<std::string> {
    static ParamType param(Evaluator&) { return {false, static_cast<TypeId>(Type::String), false}; }
    static const std::string& get(Evaluator&, Box& b) { return Values::text(b.v); }
};
template <>
struct ArgTraits<const std::string&> : ArgTraits<std::string> { };
template <>
struct ArgTraits<std::string&> {
    static ParamType param(Evaluator&) { return {false, static_cast<TypeId>(Type::String), true}; }
    static std::string& get(Evaluator&, Box& b) { return Values::text(b.v); }
};

// Engine-level values pass as they are: the library functions take any value.
template <>
struct ArgTraits<const Value&> {
    static ParamType param(Evaluator&) { return {}; }
    static const Value& get(Evaluator&, Box& b) { return b.v; }
};
template <>
struct ArgTraits<Box&> {
    static ParamType param(Evaluator&) { return {}; }
    static Box& get(Evaluator&, Box& b) { return b; }
};

template <>
struct ArgTraits<Value> : ArgTraits<const Value&> { };

// The engine's own objects by their built-in types, for the library.
template <class O, Type kType>
struct ObjectArg {
    static ParamType param(Evaluator&) { return {false, static_cast<TypeId>(kType), false}; }
    static O& get(Evaluator&, Box& b) { return *b.v.as<O>(); }
};
template <>
struct ArgTraits<VectorObj&> : ObjectArg<VectorObj, Type::Vector> { };
template <>
struct ArgTraits<MapObj&> : ObjectArg<MapObj, Type::Map> { };
template <>
struct ArgTraits<PairObj&> : ObjectArg<PairObj, Type::Pair> { };
template <>
struct ArgTraits<ErrorObj&> : ObjectArg<ErrorObj, Type::Error> { };

template <class A>
struct ArgTraits<A*, std::enable_if_t<std::is_class_v<A>>> {
    using T = std::remove_cv_t<A>;
    static ParamType param(Evaluator& ev) { return {false, HostClass<T>::id(ev), false}; }
    static A* get(Evaluator& ev, Box& b) { return HostClass<T>::pointer(ev, b); }
};

template <class T>
constexpr bool kIsEngineType = std::is_same_v<T, std::string> || std::is_same_v<T, Value> || std::is_same_v<T, Box> ||
    std::is_same_v<T, VectorObj> || std::is_same_v<T, MapObj> || std::is_same_v<T, PairObj> ||
    std::is_same_v<T, ErrorObj> || std::is_same_v<T, BoxRef>;

template <class A>
struct ArgTraits<A&, std::enable_if_t<std::is_class_v<A> && !kIsEngineType<std::remove_cv_t<A>>>> {
    using T = std::remove_cv_t<A>;
    static ParamType param(Evaluator& ev) { return {false, HostClass<T>::id(ev), false}; }
    static A& get(Evaluator& ev, Box& b) { return HostClass<T>::reference(ev, b); }
};

template <class A>
struct ArgTraits<A, std::enable_if_t<std::is_class_v<A> && !kIsEngineType<A>>> {
    static ParamType param(Evaluator& ev) { return {false, HostClass<A>::id(ev), false}; }
    static const A& get(Evaluator& ev, Box& b) { return HostClass<A>::reference(ev, b); }
};

template <class R, class = void>
struct ResultTraits;

template <class R>
struct ResultTraits<R, std::enable_if_t<std::is_arithmetic_v<R>>> {
    static BoxRef make(Evaluator&, R r) { return var(Values::make(builtinNumberType<R>(), r)); }
};
template <>
struct ResultTraits<bool> {
    static BoxRef make(Evaluator&, bool r) { return var(Value::boolean(r)); }
};
template <>
struct ResultTraits<std::string> {
    static BoxRef make(Evaluator&, std::string r) { return var(Values::string(std::move(r))); }
};
template <>
struct ResultTraits<const char*> {
    static BoxRef make(Evaluator&, const char* r) { return var(Values::string(r ? r : "")); }
};
template <>
struct ResultTraits<Value> {
    static BoxRef make(Evaluator&, Value r) { return var(std::move(r)); }
};
template <>
struct ResultTraits<BoxRef> {
    static BoxRef make(Evaluator&, BoxRef r) { return r; }
};

// What a host object a host function returned by value takes, its parts
// included: counted against the memory budget while the script holds it. A
// host specializes it for its types that hold much (its strings).
template <class R>
struct HostBytes {
    static size_t of(const R&) { return sizeof(R); }
};

// A host object goes by its dynamic type when that type is registered, so
// that overloads are chosen by what the object is, not by what a getter said.
template <class T>
BoxRef hostObject(Evaluator& ev, T* p, std::shared_ptr<void> owner, size_t ownedBytes = 0)
{
    using U = std::remove_cv_t<T>;
    auto n = make<NativeObj>();
    n->type = HostClass<U>::id(ev);
    n->ptr = const_cast<U*>(p);
    if constexpr (std::is_polymorphic_v<U>) {
        TypeId dynamic = 0;
        void* q = n->ptr;
        if (p && ev.types().findHostType(std::type_index(typeid(*p)), dynamic) && dynamic != n->type &&
            ev.types().cast(n->type, dynamic, q)) {
            n->type = dynamic;
            n->ptr = q;
        }
    }
    n->owner = std::move(owner);
    n->ownedBytes = ownedBytes;
    return var(Value::object(Type::Native, n));
}

template <class R>
struct ResultTraits<R*, std::enable_if_t<std::is_class_v<R>>> {
    static BoxRef make(Evaluator& ev, R* r) { return hostObject(ev, r, nullptr); }
};
template <class R>
struct ResultTraits<R&, std::enable_if_t<std::is_class_v<R>>> {
    static BoxRef make(Evaluator& ev, R& r) { return hostObject(ev, &r, nullptr); }
};
template <class R>
struct ResultTraits<R, std::enable_if_t<std::is_class_v<R> && !kIsEngineType<R>>> {
    static BoxRef make(Evaluator& ev, R r)
    {
        auto owned = std::make_shared<R>(std::move(r));
        R* p = owned.get();
        return hostObject(ev, p, std::move(owned), HostBytes<R>::of(*p));
    }
};

// Reads a script result as a C++ value for a host's call by name.
template <class R>
R resultAs(Evaluator& ev, const BoxRef& b)
{
    if constexpr (std::is_void_v<R>) {
        (void)ev;
        (void)b;
    } else if constexpr (std::is_arithmetic_v<R>) {
        if (!isNumeric(b->v.type) && !(std::is_same_v<R, bool> && b->v.type == Type::Bool))
            Evaluator::fail("Cannot convert a " + ev.typeName(b->v) + " result");
        if constexpr (std::is_same_v<R, bool>) {
            if (b->v.type != Type::Bool)
                Evaluator::fail("Cannot convert a " + ev.typeName(b->v) + " result to bool");
        }
        return Values::get<R>(b->v);
    } else if constexpr (std::is_same_v<R, std::string>) {
        if (b->v.type != Type::String)
            Evaluator::fail("Cannot convert a " + ev.typeName(b->v) + " result to string");
        return Values::text(b->v);
    } else if constexpr (std::is_same_v<R, Value>) {
        return b->v;
    } else {
        return ArgTraits<R>::get(ev, *b);
    }
}

// Whether reading a number of any type as A gives what converting it to A's
// script type first, then reading it, gives: true of the C++ types that are
// the script types' own (not of short, unsigned char or long double, whose
// script types are wider or narrower).
template <class A>
constexpr bool readsAsConverted()
{
    using T = std::decay_t<A>;
    if constexpr (!std::is_arithmetic_v<T>)
        return true;
    else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, float> || std::is_same_v<T, double>)
        return true;
    else if constexpr (std::is_floating_point_v<T>)
        return false;
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>)
        return std::is_signed_v<T>;
    else
        return sizeof(T) >= 4;
}

class Binding {
public:
    template <class R, class... A, class F>
    static std::shared_ptr<Callable> make(Evaluator& ev, const std::string& name, F f)
    {
        auto c = std::make_shared<Callable>();
        c->name = name;
        c->params = {ArgTraits<A>::param(ev)...};
        c->convertsNumbers = (readsAsConverted<A>() && ...);
        c->host = [f = std::move(f)](Evaluator& e, const Callable&, BoxRef* args) mutable -> BoxRef {
            return call<R, A...>(e, f, args, std::index_sequence_for<A...>{});
        };
        return c;
    }

private:
    template <class R, class... A, class F, size_t... I>
    static BoxRef call(Evaluator& ev, F& f, BoxRef* args, std::index_sequence<I...>)
    {
        (void)args;
        if constexpr (std::is_void_v<R>) {
            f(ArgTraits<A>::get(ev, *args[I])...);
            return var(Value::voidValue());
        } else {
            return ResultTraits<R>::make(ev, f(ArgTraits<A>::get(ev, *args[I])...));
        }
    }
};

} // namespace script
