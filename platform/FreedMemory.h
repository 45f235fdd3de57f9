#pragma once
// How the process gives memory back to the system. Servers can make the
// client queue many megabytes of messages for a while; once the queues have
// drained, that memory is free, but the allocator keeps it for later unless
// told otherwise. The program settles the allocator's behaviour once at
// start (messages above a few hundred kilobytes get their own mappings,
// given back as each is freed, and the threads share a small number of
// heaps), and returns what is free after a large queue drained.

namespace platform {

// Call once, first thing in the program, before threads start.
void settleAllocator();
// Gives free heap memory back to the system; at most once a second, a call
// within the second of the last one does nothing. Any thread.
void returnFreedMemory();

} // namespace platform
