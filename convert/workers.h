// Running independent work items on a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace conv {

// Runs work(i) for i from 0 to count - 1 on up to `threads` threads (the caller's among them), each taking
// the next item not yet taken; returns when all are done.
void RunOnThreads(size_t count, int threads, const std::function<void(size_t)>& work);

// Threads of this machine (at least 1).
int MachineThreads();

} // namespace conv
