/*
 * Reduces each kind of C++ callable to a result type, an argument list and a function object,
 * which add() passes to Binding::make and then to the Evaluator under the script name. Types,
 * casts and globals go to the Evaluator directly. That engine is the only state here; it is owned
 * from construction on and dereferenced by the registration calls, so it must not be null.
 */
#pragma once
// What a host, and the standard library, register with an engine: types,
// base relations, functions (plain, members, bound members, lambdas) and
// globals. The signatures are read by Binding's traits.

#include "script/eval/Binding.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace script {

class Registrar {
public:
    explicit Registrar(std::unique_ptr<Evaluator> ev) : ev_(std::move(ev)) { }
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    template <class T>
    void addType(const std::string& name)
    {
        ev_->types().setName(HostClass<T>::id(*ev_), name);
    }

    template <class Base, class Derived>
    void addBaseClass()
    {
        static_assert(std::is_base_of_v<Base, Derived>, "not a base class");
        // The void* must first become the exact class it points to: with several bases, Base may
        // lie at an offset inside Derived, and only a typed cast adjusts the address.
        PointerCast up = [](void* p) -> void* { return static_cast<Base*>(static_cast<Derived*>(p)); };
        PointerCast down = nullptr;
        // dynamic_cast down needs a Base with virtual functions; otherwise down stays null. It
        // yields null for an object that is not a Derived.
        if constexpr (std::is_polymorphic_v<Base>)
            down = [](void* p) -> void* { return dynamic_cast<Derived*>(static_cast<Base*>(p)); };
        ev_->types().addBase(HostClass<Base>::id(*ev_), HostClass<Derived>::id(*ev_), up, down);
    }

    template <class R, class... A>
    void addFunction(const std::string& name, R (*f)(A...))
    {
        add<R, A...>(name, f);
    }
    // A member function: the object is the first script argument.
    template <class R, class C, class... A>
    void addFunction(const std::string& name, R (C::*m)(A...))
    {
        // forward<A> moves by-value parameters and passes lvalue references on as they are.
        add<R, C&, A...>(name, [m](C& c, A... a) -> R { return (c.*m)(std::forward<A>(a)...); });
    }
    template <class R, class C, class... A>
    void addFunction(const std::string& name, R (C::*m)(A...) const)
    {
        add<R, const C&, A...>(name, [m](const C& c, A... a) -> R { return (c.*m)(std::forward<A>(a)...); });
    }
    // A member function bound to one object, which the script does not see.
    template <class R, class C, class... A>
    void addFunction(const std::string& name, R (C::*m)(A...), C* object)
    {
        // Captures the bare pointer, so the object must outlive every call of the function.
        add<R, A...>(name, [m, object](A... a) -> R { return (object->*m)(std::forward<A>(a)...); });
    }
    template <class R, class C, class... A>
    void addFunction(const std::string& name, R (C::*m)(A...) const, const C* object)
    {
        add<R, A...>(name, [m, object](A... a) -> R { return (object->*m)(std::forward<A>(a)...); });
    }
    // A lambda or other function object.
    template <class F, class = decltype(&F::operator())>
    void addFunction(const std::string& name, F f)
    {
        // The member pointer only lets addCallable deduce the signature. An overloaded or
        // templated operator(), as in a generic lambda, has no single address and does not match.
        addCallable(name, std::move(f), &F::operator());
    }

    template <class T>
    void addGlobal(const std::string& name, T value)
    {
        ev_->setGlobal(name, ResultTraits<T>::make(*ev_, std::move(value)));
    }

    Evaluator& evaluator() { return *ev_; }

protected:
    std::unique_ptr<Evaluator> ev_;

private:
    template <class R, class... A, class F>
    void add(const std::string& name, F f)
    {
        ev_->addFunction(name, Binding::make<R, A...>(*ev_, name, std::move(f)));
    }
    template <class F, class R, class L, class... A>
    void addCallable(const std::string& name, F f, R (L::*)(A...) const)
    {
        add<R, A...>(name, std::move(f));
    }
    // Takes mutable lambdas, whose operator() is not const.
    template <class F, class R, class L, class... A>
    void addCallable(const std::string& name, F f, R (L::*)(A...))
    {
        add<R, A...>(name, std::move(f));
    }
};

} // namespace script
