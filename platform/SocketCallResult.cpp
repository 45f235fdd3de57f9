/*
 * Both overloads share one template, so int and long results set the thread's last error alike.
 */
#include "platform/SocketCallResult.h"

#include "platform/SocketErrors.h"

#include <cerrno>

namespace platform {

namespace {

template <typename T>
T record(T result)
{
    // Zero counts as success; errno is read only after a negative result, since otherwise it may
    // be stale.
    setLastSocketError(result < 0 ? winsockFromErrno(errno) : 0);
    return result;
}

} // namespace

int recordSocketResult(int result)
{
    return record(result);
}

long recordSocketResult(long result)
{
    return record(result);
}

} // namespace platform
