#include "script/value/Object.h"

#include <vector>

namespace script {

namespace {
std::vector<Obj*>& pending()
{
    static thread_local std::vector<Obj*> queue;
    return queue;
}
thread_local bool draining = false;
} // namespace

// The outermost release deletes its object at once (most objects hold no
// others); what that frees in turn waits in the queue.
void Object::release(Obj* o)
{
    if (--o->refs != 0)
        return;
    if (draining) {
        pending().push_back(o);
        return;
    }
    draining = true;
    delete o;
    std::vector<Obj*>& queue = pending();
    while (!queue.empty()) {
        Obj* p = queue.back();
        queue.pop_back();
        delete p;
    }
    draining = false;
}

} // namespace script
