// Process-wide tuning of the C library's heap for programs that load many models one after another.
#pragma once

namespace fw {

// Keeps the memory that one load frees for the next. glibc gives the top of its heap back to the system
// after each large free and serves large blocks with fresh mappings, so that each model's arrays would be
// faulted in page by page again; this keeps up to 64 MB of freed memory per heap arena. Nothing on other C
// libraries. Call once, at the start of main.
void KeepFreedMemoryForReuse();

// Makes 32 MB of the calling thread's heap arena usable at once, in huge pages where the system has them,
// for a thread that will load models; after KeepFreedMemoryForReuse only (freed, the memory then stays with
// the arena). Call at the thread's start.
void GrowThreadHeap();

} // namespace fw
