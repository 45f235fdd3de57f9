/*
 * Deletes objects whose count reaches zero from a queue per thread instead of recursively, so that
 * releasing a long chain of nested objects cannot exhaust the stack.
 */
#include "admin/script/value/Object.h"

#include <vector>

namespace script {

namespace {
std::vector<Obj*>& pending() {
    static thread_local std::vector<Obj*> queue;
    return queue;
}
thread_local bool draining = false;
}  // namespace

void Object::release(Obj* o) {
    if (--o->refs != 0)
        return;
    pending().push_back(o);
    // Reached from a destructor inside the loop below, which will delete this object too.
    if (draining)
        return;
    draining = true;
    while (!pending().empty()) {
        Obj* p = pending().back();
        pending().pop_back();
        delete p;
    }
    draining = false;
}

}  // namespace script
