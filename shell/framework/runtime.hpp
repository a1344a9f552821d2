#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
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

// The asynchronous runtime: a worker pool for command tasks and a blocking pool for work that
// waits on a device. The blocking pool starts one thread for each job, so any number of jobs
// waiting on a slow printer hold no thread that a command task or another job needs.
class Runtime {
  public:
    Runtime();
    // Asks the blocking jobs to stop and waits for them a little only: a job that still waits
    // is left behind rather than keeping the program open.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Fire and forget: the task owns whatever it captures and runs to its end.
    void spawn(std::function<void()> task);

    // Starts `job` on a blocking-pool thread of its own; the job catches its own faults. Throws
    // std::system_error when the system gives no thread, and then the job never runs.
    void spawn_blocking(std::function<void()> job);

    // Requested when the runtime closes: a blocking job ends what it waits for on this.
    std::stop_token stopping() const { return stop_.get_token(); }

  private:
    struct BlockingJobs {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
    };

    std::stop_source stop_;
    // Shared with the job threads, which may outlive the runtime when they do not stop.
    std::shared_ptr<BlockingJobs> blocking_ = std::make_shared<BlockingJobs>();
    ThreadPool workers_;
};

}  // namespace fw
