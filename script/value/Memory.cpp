/*
 * Keeps a counter's totals of bytes and holders in step with the objects and HeldBytes charged to
 * it. An object joins when constructed, is measured again by settle and leaves when destroyed.
 * Once release has orphaned a counter, whichever holder goes last deletes it.
 */
#include "script/value/Memory.h"

#include "script/ScriptError.h"
#include "script/value/Object.h"

namespace script {

thread_local Memory* Memory::current_ = nullptr;

Memory* Memory::join()
{
    Memory* m = current_;
    if (m)
        ++m->objects_;
    return m;
}

void Memory::leave(Obj& o)
{
    Memory* m = o.meter;
    m->used_ -= o.charged;
    if (--m->objects_ == 0 && m->orphaned_)
        delete m;
}

void Memory::settle(Obj& o)
{
    Memory* m = o.meter;
    if (!m)
        return;
    size_t now = o.bytes();
    size_t grown = now > o.charged ? now - o.charged : 0;
    m->used_ = m->used_ - o.charged + now;
    // Set before either throw, so that leave later subtracts exactly what used_ includes. Growth
    // from 100 to 180 bytes adds 80 to used_ and spends 80 / 16 = 5 steps.
    o.charged = now;
    if (m->used_ > m->limit_)
        exhausted();
    if (m->steps_) {
        *m->steps_ += grown / kBytesPerStep;
        if (*m->steps_ > m->maxSteps_)
            throw ScriptError::stepLimit();
    }
}

HeldBytes::HeldBytes(size_t bytes)
{
    Memory* m = Memory::current();
    if (!m)
        return;
    // May throw, so it comes before any count changes: a constructor that throws gets no
    // destructor call to undo them.
    m->expect(bytes);
    ++m->objects_;
    m->used_ += bytes;
    meter_ = m;
    bytes_ = bytes;
}

HeldBytes::~HeldBytes()
{
    giveBack();
}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept
{
    if (this != &other) {
        giveBack();
        meter_ = other.meter_;
        bytes_ = other.bytes_;
        other.meter_ = nullptr;
    }
    return *this;
}

void HeldBytes::giveBack()
{
    Memory* m = meter_;
    meter_ = nullptr;
    if (!m)
        return;
    m->used_ -= bytes_;
    if (--m->objects_ == 0 && m->orphaned_)
        delete m;
}

void Memory::release(Memory* m)
{
    if (m->objects_ == 0)
        delete m;
    else
        m->orphaned_ = true;
}

void Memory::exhausted()
{
    throw ScriptError::fatal("Memory limit exceeded: the script holds too much data");
}

} // namespace script
