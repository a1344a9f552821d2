#include "runtime.hpp"

#include <algorithm>

namespace fw {

ThreadPool::ThreadPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

namespace {
std::size_t worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

// Printing waits on slow devices, so the blocking pool is wider than the worker pool.
Runtime::Runtime() : workers_(worker_count()), blocking_(16) {}

void Runtime::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

}  // namespace fw
