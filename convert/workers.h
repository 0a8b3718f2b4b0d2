// Running independent work items on a few threads, and a pool of threads for the tasks of a folder run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace conv {

// Runs work(i) for i from 0 to count - 1 on up to `threads` threads (the caller's among them), each taking
// the next item not yet taken; returns when all are done.
void RunOnThreads(size_t count, int threads, const std::function<void(size_t)>& work);

// Threads of this machine (at least 1).
int MachineThreads();

// Threads that run queued tasks: urgent ones (work that other tasks wait for) before the others, each kind
// in the order submitted. Tasks may submit tasks; they must not throw.
class TaskPool {
  public:
    enum class Kind { Urgent, Normal };

    // `threads` in all: the thread that calls Run or RunUntil is one of them, so threads - 1 are started
    // (fewer where the system gives no more).
    explicit TaskPool(int threads);
    // Runs what is still queued, then stops the threads.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    int threads() const { return m_count; } // asked for
    void Submit(Kind kind, std::function<void()> task);

    // Runs tasks on the calling thread too until none is queued or running, those submitted meanwhile
    // included.
    void Run();
    // What a thread that waits runs meanwhile: urgent tasks only, or any task (urgent first). A task that
    // a waiting thread took that way runs only urgent ones when it waits itself, so that a thread holds at
    // most two waiting tasks and the first is not held up behind a chain of others.
    enum class Meanwhile { UrgentTasks, AnyTask };
    // Runs tasks on the calling thread until done() holds, sleeping while none is queued. done() is asked
    // again whenever a task finishes and after each Wake(), under the pool's lock.
    void RunUntil(const std::function<bool()>& done, Meanwhile meanwhile = Meanwhile::UrgentTasks);
    // Makes RunUntil ask again: for what changes outside the pool's tasks.
    void Wake();

  private:
    // The next task, urgent first (any kind unless urgentOnly); empty when none is queued. Holds m_mutex.
    std::function<void()> Take(bool urgentOnly);
    void RunTask(std::unique_lock<std::mutex>& lock, std::function<void()>& task);
    void Serve();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_urgent, m_normal;
    int m_running = 0;
    bool m_stop = false;
    const int m_count;
    std::vector<std::thread> m_threads;
};

} // namespace conv
