/*
 * Runs queued jobs on detached threads that are started on demand and end after ten idle seconds.
 * The queue and its counters share one mutex, and one condition variable wakes both workers and
 * the destructor, which waits for the last worker to leave.
 */
#include "bridge/pools.hpp"

#include <chrono>
#include <thread>

#include <pthread.h>

#include "platform/threads.hpp"

namespace qpos {

WorkerPool::WorkerPool(std::string name, unsigned max_threads)
    : name_(std::move(name)), max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A woken worker counts as idle until it regains the lock, so idle workers are weighed against
    // queued jobs: one idle and two queued starts another thread.
    if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    start_thread([this] { worker(); }).detach();
}

void WorkerPool::worker() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool got = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        // When stopping, workers leave only once the queue is empty.
        if (!got || (jobs_.empty() && stopping_)) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --threads_;
    cv_.notify_all();
}

// Leaked on purpose: the program has no exit handling, and workers may still run
// when static destructors would.
WorkerPool& task_pool() {
    static auto* pool = new WorkerPool("qpos-task", 64);
    return *pool;
}

WorkerPool& blocking_pool() {
    static auto* pool = new WorkerPool("qpos-blocking", 64);
    return *pool;
}

}  // namespace qpos
