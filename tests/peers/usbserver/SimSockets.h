#pragma once
// The socket chores every part of the simulated server shares: closing a
// descriptor once, the wake pipe that ends a blocking poll, and accepting on
// a listener until that pipe is poked.

namespace simserver {

void closeFd(int& fd);
void noDelay(int fd);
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
