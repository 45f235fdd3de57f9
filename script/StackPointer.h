#pragma once
// Where the C++ stack is now, on the thread's own stack (a local may live on
// a sanitizer's separate one). The stack pointer where it can be read: a
// frame's address would make every function that checks keep a frame
// pointer, a register the evaluator's hot path needs. The parser and the
// evaluator both measure how far they have descended from where they began.

#include <cstdint>

namespace script {

inline __attribute__((always_inline)) uintptr_t stackPointer()
{
#if defined(__GNUC__) && defined(__x86_64__)
    uintptr_t sp;
    asm volatile("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}

} // namespace script
