#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

// A fixed set of threads draining one queue.
class ThreadPool {
  public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The asynchronous runtime: a worker pool for command tasks and a separate blocking pool, so
// a slow printer never starves the other tasks.
class Runtime {
  public:
    Runtime();

    // Fire and forget: the task owns whatever it captures and runs to its end.
    void spawn(std::function<void()> task);

    // The future rethrows what the job threw; callers turn that into a join failure.
    template <class F>
    auto spawn_blocking(F job) -> std::future<decltype(job())> {
        using R = decltype(job());
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(job));
        auto result = packaged->get_future();
        blocking_.post([packaged] { (*packaged)(); });
        return result;
    }

  private:
    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace fw
