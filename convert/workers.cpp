#include "convert/workers.h"

#include "fw/heap_tuning.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace conv {

void RunOnThreads(size_t count, int threads, const std::function<void(size_t)>& work) {
    if (threads < 1) threads = 1;
    // With 3 items and 8 threads, two are started and the caller is the third; with no items none
    // is started and the caller's loop ends at once.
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

TaskPool::TaskPool(int threads) : m_count(std::max(1, threads)) {
    // Started here, before any task: a walk of the folders that began on this thread while the others were
    // still starting took longer than the starts.
    try {
        for (int t = 1; t < m_count; ++t)
            m_threads.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) { // no more threads: the pool runs on those it has
    }
}

TaskPool::~TaskPool() {
    Run();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void TaskPool::Submit(Kind kind, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        (kind == Kind::Urgent ? m_urgent : m_normal).push_back(std::move(task));
    }
    // Wakes all, since a thread in RunUntil takes no normal task and a single wake could be spent
    // on it.
    m_changed.notify_all();
}

std::function<void()> TaskPool::Take(bool urgentOnly) {
    std::deque<std::function<void()>>* queue =
        !m_urgent.empty() ? &m_urgent : (!urgentOnly && !m_normal.empty() ? &m_normal : nullptr);
    if (!queue) return nullptr;
    std::function<void()> task = std::move(queue->front());
    queue->pop_front();
    return task;
}

void TaskPool::RunTask(std::unique_lock<std::mutex>& lock, std::function<void()>& task) {
    // Counted before the lock is released: otherwise Run could see empty queues and return while
    // this task may still submit others.
    ++m_running;
    lock.unlock();
    task();
    task = nullptr; // what it holds goes before the others hear that it finished
    lock.lock();
    --m_running;
    m_changed.notify_all();
}

void TaskPool::Serve() {
    fw::GrowThreadHeap(); // before its first task: its arena grows once, not page by page
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        std::function<void()> task = Take(false);
        if (task) {
            RunTask(lock, task);
        } else if (m_stop) {
            return;
        } else {
            m_changed.wait(lock);
        }
    }
}

void TaskPool::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        std::function<void()> task = Take(false);
        if (task)
            RunTask(lock, task);
        else if (m_running == 0)
            return;
        else
            m_changed.wait(lock);
    }
}

namespace {
thread_local bool t_heldWaiting = false; // this thread runs a task taken while another of its tasks waits
}

void TaskPool::RunUntil(const std::function<bool()>& done, Meanwhile meanwhile) {
    const bool anyTask = meanwhile == Meanwhile::AnyTask && !t_heldWaiting;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!done()) {
        std::function<void()> task = Take(!anyTask);
        if (!task) {
            m_changed.wait(lock);
        } else if (anyTask) {
            t_heldWaiting = true;
            RunTask(lock, task);
            t_heldWaiting = false;
        } else {
            RunTask(lock, task);
        }
    }
}

// Passing through the mutex means a waiter either sees the change in done() or is already asleep
// when the notification comes; without it the wake could fall between the two and be lost.
void TaskPool::Wake() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

} // namespace conv
