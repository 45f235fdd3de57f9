#pragma once
// The last step of every POSIX socket call in the layers here: errno, read
// at once, becomes the thread's last socket error as a Windows Sockets code
// (0 after a success), and the call's result is passed on unchanged.

namespace platform {

int recordSocketResult(int result);
long recordSocketResult(long result);

} // namespace platform
