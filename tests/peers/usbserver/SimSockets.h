#pragma once
// The socket chores every part of the simulated server shares: closing a
// descriptor once, whole-buffer sends and receives, the wake pipe that ends a
// blocking poll, and accepting on a listener until that pipe is poked.

#include <cstddef>
#include <cstdint>

namespace simserver {

void closeFd(int& fd);
void noDelay(int fd);
// Blocking, the whole buffer or false when the link broke (no SIGPIPE).
bool sendAll(int fd, const uint8_t* data, size_t size);
bool recvAll(int fd, uint8_t* data, size_t size);
// A non-blocking, close-on-exec pipe; false when none could be made.
bool makePipe(int& readEnd, int& writeEnd);
// Wakes whoever polls the pipe's read end; a full pipe already does.
void poke(int writeEnd);

// Waits for a connection on `listener` or a poke on `wakeRead`: the accepted
// descriptor (Nagle off), kAcceptAgain when nothing came of this round, or
// kAcceptWoken once the pipe was poked or the wait failed.
constexpr int kAcceptAgain = -1;
constexpr int kAcceptWoken = -2;
int acceptUntilWoken(int listener, int wakeRead);

} // namespace simserver
