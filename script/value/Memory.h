#pragma once
// What one engine's values take, against its budget. Each heap object is
// counted by the engine that was running when it was made, and settles its
// count whenever it may have grown; it gives its count back when it dies.
// Objects can outlive their engine (a result the host keeps): the counter
// then stays until the last of them is gone.

#include <cstddef>
#include <cstdint>

namespace script {

struct Obj;

class Memory {
public:
    explicit Memory(size_t limit) : limit_(limit) { }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    size_t used() const { return used_; }
    size_t limit() const { return limit_; }
    void setLimit(size_t limit) { limit_ = limit; }

    // The counter of the engine running on this thread, if any.
    static Memory* current() { return current_; }
    // Makes m current for one entry into its engine, restoring the one before.
    class Scope {
    public:
        explicit Scope(Memory* m) : saved_(current_) { current_ = m; }
        ~Scope() { current_ = saved_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Memory* saved_;
    };

    // An object joins the current counter as it is made, and leaves it.
    static Memory* join();
    static void leave(Obj& o);
    // Counts what the object takes now; past the budget, the script ends.
    static void settle(Obj& o);
    // The engine is gone: the counter goes with the last object it counts.
    static void release(Memory* m);

private:
    [[noreturn]] static void exhausted();

    static thread_local Memory* current_;
    size_t used_ = 0;
    size_t limit_;
    size_t objects_ = 0;
    bool orphaned_ = false;
};

} // namespace script
