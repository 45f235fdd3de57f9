#pragma once
// Reference-counted heap parts of script values (strings, containers,
// functions, host objects). Counts are plain integers: an engine lives on one
// thread. The last release of an object that holds others does not recurse:
// the objects wait in a queue that the outermost release empties, so a
// container nested a million deep is freed without exhausting the stack.

#include "script/value/Memory.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// The few helpers of the hot path (the evaluator's, and counting a
// reference) stay inlined whatever the compiler's budget says: outlined,
// each costs a call per node, and the evaluator's call path grows past that
// budget. Not in an unoptimised build: there every inlined local keeps a
// stack slot of its own, and a script call's frame would grow past what the
// stack limit allows for the call depth scripts get.
#if defined(__GNUC__) && defined(__OPTIMIZE__)
#define SCRIPT_HOT_INLINE inline __attribute__((always_inline))
#define SCRIPT_HOT_LAMBDA __attribute__((always_inline))
#else
#define SCRIPT_HOT_INLINE inline
#define SCRIPT_HOT_LAMBDA
#endif

namespace script {

struct Obj {
    Obj() : meter(Memory::join()) { }
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;
    virtual ~Obj()
    {
        if (meter)
            Memory::leave(*this);
    }
    // What the object takes, its parts included, as its engine counts it.
    virtual size_t bytes() const { return 64; }

    uint32_t refs = 0;
    Memory* meter;
    size_t charged = 0;
};

class Object {
public:
    static void release(Obj* o);
};

template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p)
    {
        if (p_)
            ++p_->refs;
    }
    SCRIPT_HOT_INLINE Ref(const Ref& r) : p_(r.p_)
    {
        if (p_)
            ++p_->refs;
    }
    Ref(Ref&& r) noexcept : p_(r.p_) { r.p_ = nullptr; }
    template <class U>
    Ref(const Ref<U>& r) : p_(r.get())
    {
        if (p_)
            ++p_->refs;
    }
    ~Ref() { drop(); }
    Ref& operator=(const Ref& r)
    {
        if (r.p_)
            ++r.p_->refs;
        drop();
        p_ = r.p_;
        return *this;
    }
    Ref& operator=(Ref&& r) noexcept
    {
        if (this != &r) {
            drop();
            p_ = r.p_;
            r.p_ = nullptr;
        }
        return *this;
    }
    void swap(Ref& r) noexcept { std::swap(p_, r.p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset()
    {
        drop();
        p_ = nullptr;
    }

private:
    void drop()
    {
        if (p_ && --p_->refs == 0)
            destroy(p_);
    }
    static void destroy(T* p);
    T* p_ = nullptr;
};

template <class T>
void Ref<T>::destroy(T* p)
{
    if constexpr (std::is_base_of_v<Obj, T>) {
        ++p->refs; // the queue takes the last reference back
        Object::release(p);
    } else {
        delete p;
    }
}

template <class T, class... A>
Ref<T> make(A&&... a)
{
    return Ref<T>(new T(std::forward<A>(a)...));
}

} // namespace script
