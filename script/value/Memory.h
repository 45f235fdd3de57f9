#pragma once
// What one engine's values take, against its budget. Each heap object is
// counted by the engine that was running when it was made, and settles its
// count whenever it may have grown; it gives its count back when it dies.
// Objects can outlive their engine (a result the host keeps): the counter
// then stays until the last of them is gone.
// Growth is also work: while an evaluation runs, every byte an object grows
// by spends its step budget, so that a loop making large values it drops at
// once (a fresh copy per pass) ends on the budget after a bounded amount of
// fresh memory, whatever the allocator pays for each new block.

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
    // The running evaluation's step counter and budget; none between runs.
    void setWork(uint64_t* steps, uint64_t maxSteps)
    {
        steps_ = steps;
        maxSteps_ = maxSteps;
    }
    // What a step buys of reading (the library's scans and copies) and of
    // growth alike. Filling the memory budget with growth spends a sixth of
    // the default step budget, so that a script holding its data ends on the
    // memory limit and one dropping it at once on the step limit.
    static constexpr size_t kBytesPerStep = 16;
    // A container built element by element (a copy, a library call's result)
    // is settled this often as it grows, so that it ends on the budget while
    // it is made, not once it is whole.
    static constexpr size_t kSettleEvery = 1024;
    // Fails now when bytes more would pass the budget: a copy checked before
    // it is built.
    void expect(size_t bytes) const
    {
        if (bytes > limit_ - (used_ < limit_ ? used_ : limit_))
            exhausted();
    }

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
    friend class HeldBytes;
    [[noreturn]] static void exhausted();

    static thread_local Memory* current_;
    size_t used_ = 0;
    size_t limit_;
    size_t objects_ = 0;
    bool orphaned_ = false;
    uint64_t* steps_ = nullptr;
    uint64_t maxSteps_ = 0;
};

// Bytes held by something other than a value (a parsed program's tree, a
// host object's text), counted against the running engine's budget until
// the holder goes: past the budget, the script ends. Nothing is counted when
// no engine runs. The counter lives as long as something holds bytes of it.
class HeldBytes {
public:
    HeldBytes() = default;
    explicit HeldBytes(size_t bytes);
    ~HeldBytes();
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    HeldBytes(HeldBytes&& other) noexcept : meter_(other.meter_), bytes_(other.bytes_) { other.meter_ = nullptr; }
    HeldBytes& operator=(HeldBytes&& other) noexcept;

private:
    void giveBack();
    Memory* meter_ = nullptr;
    size_t bytes_ = 0;
};

} // namespace script
