#include "runtime.hpp"

#include <algorithm>
#include <chrono>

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

// How long closing waits for blocking jobs once they were asked to stop. Those that stop as
// asked end within milliseconds; the wait is for one that is just answering.
constexpr auto kClosingWait = std::chrono::seconds(2);

}  // namespace

Runtime::Runtime() : workers_(worker_count()) {}

Runtime::~Runtime() {
    stop_.request_stop();
    std::unique_lock lock(blocking_->mutex);
    blocking_->ended.wait_for(lock, kClosingWait, [this] { return blocking_->running == 0; });
    // The worker pool is joined next, as the members go: no task waits on a blocking job.
}

void Runtime::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) {
    {
        std::lock_guard lock(blocking_->mutex);
        ++blocking_->running;
    }
    try {
        std::thread([jobs = blocking_, job = std::move(job)]() mutable {
            job();
            job = nullptr;  // what it holds goes before closing counts it as ended
            std::lock_guard lock(jobs->mutex);
            --jobs->running;
            jobs->ended.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(blocking_->mutex);
        --blocking_->running;
        throw;
    }
}

}  // namespace fw
