#include "convert/workers.h"

#include <atomic>
#include <thread>
#include <vector>

namespace conv {

void RunOnThreads(size_t count, int threads, const std::function<void(size_t)>& work) {
    if (threads < 1) threads = 1;
    if (size_t(threads) > count) threads = int(count);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();
}

int MachineThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

} // namespace conv
