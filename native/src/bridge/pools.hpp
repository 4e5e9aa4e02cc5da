#pragma once
// Worker pools: one for command tasks, one for blocking device and network work.
// Each grows on demand up to its cap, so a long-running task (the sync socket,
// a streamed download) never starves the others.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace qpos {

class WorkerPool {
public:
    WorkerPool(std::string name, unsigned max_threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);

    // Runs `fn` on the pool and waits for its value.
    template <class F>
    auto run(F fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto fut = task.get_future();
        post([t = std::make_shared<decltype(task)>(std::move(task))] { (*t)(); });
        return fut.get();
    }

private:
    void worker();

    std::string name_;
    unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    unsigned threads_ = 0;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

WorkerPool& task_pool();
WorkerPool& blocking_pool();

}  // namespace qpos
